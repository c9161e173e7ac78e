# Reads a header's comments as the reference's: the comment that opens the
# file describes the file, a comment above a declaration describes it (and
# every declaration that follows it line by line, as in the headers' groups
# of calls), and a comment after a member on its line describes that
# member. The comments' texts stand as written: backslashes (DOS paths),
# "@" (colour codes) and angle brackets ("CONFIG.<node>") are no markup.
function plain(text) {
    gsub(/\\/, "\\\\\\\\", text)
    gsub(/@/, "\\@", text)
    gsub(/</, "\\<", text)
    gsub(/>/, "\\>", text)
    gsub(/&/, "\\\\\\&", text)
    gsub(/#/, "\\#", text)
    gsub(/%/, "\\%", text)
    return text
}
function isComment(line) { return line ~ /^[ \t]*\/\/([^\/]|$)/ }
function docComment(line) {
    match(line, /^[ \t]*\/\//)
    return substr(line, 1, RLENGTH - 2) "///" plain(substr(line, RLENGTH + 1))
}
function trailing(line,    at, code) {
    if (line !~ /[;,{][ \t]+\/\/ / || line ~ /"/) return line
    at = index(line, "// ")
    code = substr(line, 1, at - 1)
    sub(/[ \t]+$/, "", code)
    return code " ///< " plain(substr(line, at + 3))
}
# A line of a plain declaration: no type, scope or body of its own begins on it.
function declarationLine(line,    opened, closed, bare) {
    if (line ~ /^[ \t]*$/ || isComment(line) || line ~ /^[ \t]*#/) return 0
    if (line ~ /^[ \t]*(struct|class|enum|namespace|template|union|public:|private:|protected:|})/) return 0
    bare = line
    sub(/\/\/.*/, "", bare)
    opened = gsub(/{/, "{", bare)
    closed = gsub(/}/, "}", bare)
    return opened == closed
}
function ends(line,    bare) {
    bare = line
    sub(/[ \t]*\/\/.*/, "", bare)
    return bare ~ /[;}][ \t]*$/
}
{ lines[++n] = $0 }
END {
    i = 1
    if (isComment(lines[1])) {
        print "/// @file"
        for (; i <= n && isComment(lines[i]); ++i) { line = lines[i]; sub(/^\/\/ ?/, "", line); print "/// " plain(line) }
    }
    while (i <= n) {
        if (!isComment(lines[i])) { print trailing(lines[i++]); continue }
        for (j = i; j <= n && isComment(lines[j]); ++j) {}
        count = 0
        for (k = j; k <= n && declarationLine(lines[k]); ++k) if (ends(lines[k])) ++count
        if (count >= 2) print "///@{"
        for (; i < j; ++i) print docComment(lines[i])
        if (count >= 2) {
            for (; i < k; ++i) print trailing(lines[i])
            print "///@}"
        }
    }
}
