// Preloaded into the door by a test that plays the neighbour who wins the
// race against a socket being made: right after bind() makes the socket
// named SWAP_AT_BIND_NAME, the socket is moved aside and a symbolic link to
// SWAP_AT_BIND_TARGET takes its name, before the door's next step.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static auto realBind = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    int result = realBind(fd, address, length);
    const char* name = std::getenv("SWAP_AT_BIND_NAME");
    const char* target = std::getenv("SWAP_AT_BIND_TARGET");
    if (result != 0 || !name || !target || address->sa_family != AF_UNIX) return result;
    std::string path = reinterpret_cast<const sockaddr_un*>(address)->sun_path;
    auto slash = path.rfind('/');
    if (path.substr(slash == std::string::npos ? 0 : slash + 1) != name) return result;
    if (std::rename(path.c_str(), (path + ".moved").c_str()) != 0 || symlink(target, path.c_str()) != 0) std::abort();
    return result;
}
