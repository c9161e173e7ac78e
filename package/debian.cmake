# The Debian package zal-status-door, made by CPack's DEB generator from the
# component "door" of the install (scripts/package): the programs in
# /usr/bin, the manual pages, the README, the guides and the examples in
# /usr/share/doc/zal-status-door (the systemd units among them), door-web's
# page in /usr/share/door-web, and tmpfiles.d's zal-status-door.conf in
# /usr/lib/tmpfiles.d, which postinst applies at once. The kit for door
# authors stays out: it is `cmake --install`'s.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zal-status-door)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "status door for multi-node BBSes, with door-view, door-web and doorrec")
set(CPACK_PACKAGE_DESCRIPTION "ZAL-STATUS-DOOR shows a BBS caller one colour screen of their statistics,
on a small emulated PC of its own. The BBS starts it with its drop file
(DOOR32.SYS, DOOR.SYS or DORINFO1.DEF) or the door's own records.
door-view attaches to a running node's local screen, door-web shows every
node in a browser, doorrec turns the binary records into text and back.")
set(CPACK_PACKAGE_CONTACT "The ZAL-STATUS-DOOR authors")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/deb/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};door;/")
include(CPack)
