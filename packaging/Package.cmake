# The Debian package: the program, its menu entry, icon, AppStream metadata, manual page, systemd
# user unit and autostart entry under /usr; its dependencies from the libraries it links; a
# post-installation step that grants port 80.
#   cpack --config build/CPackConfig.cmake    (README: Install)
set(VORBEL_PACKAGE_PREFIX /usr)
set(VORBEL_PACKAGE_PROGRAM ${VORBEL_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorbel)
set(VORBEL_METAINFO ${CMAKE_CURRENT_BINARY_DIR}/packaging/org.example.vorbel.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/org.example.vorbel.metainfo.xml ${VORBEL_METAINFO} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/postinst.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
install(FILES ${VORBEL_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, the copyright and the changelog, compressed as Debian wants them (without a
# time stamp, so that two builds give the same package).
set(VORBEL_PACKAGING_OUT ${CMAKE_CURRENT_BINARY_DIR}/packaging)
foreach(page vorbel.1 changelog)
    execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/${page}
                    OUTPUT_FILE ${VORBEL_PACKAGING_OUT}/${page}.gz)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/vorbel.1 ${CMAKE_CURRENT_LIST_DIR}/changelog)
install(FILES ${VORBEL_PACKAGING_OUT}/vorbel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${VORBEL_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The autostart entry stays off until a user copies it into ~/.config/autostart (README).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vorbel-autostart.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/vorbel)
# The systemd user unit names the program by the prefix it is installed under, known only when
# installing (cmake --install --prefix, or the package's /usr). share/systemd/user is searched by
# the user's systemd under /usr, /usr/local and ~/.local alike.
install(CODE "
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/systemd/user/vorbel.service\")
    set(VORBEL_SERVICE_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorbel\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/vorbel.service.in\" \"\${unit}\" @ONLY)
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorbel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vorbel developers")
set(CPACK_PACKAGE_CONTACT "Vorbel developers <feedback@vorbel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small desktop web server for static HTML sites")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pick the folder that holds a site, press Start, and every browser on this\nmachine or the network is served its files over HTTP. Each user's options\nand request log live in the XDG folders; port 80 is granted to the program\nat installation when setcap is available.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${VORBEL_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vorbel.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
