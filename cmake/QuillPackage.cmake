# The Debian package: `cpack -G DEB` in a full build (scripts/package). Everything that
# `cmake --install` installs, under /usr.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quillmail")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# A packager sets the address that answers for the package: -DQUILL_PACKAGE_CONTACT="...".
# The default is a reserved domain that can never be mistaken for a real address.
set(QUILL_PACKAGE_CONTACT "quillmail developers <quillmail@quillmail.invalid>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${QUILL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "e-mail utilities for a one-file-per-message mail store")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Converters between mbox files and folders of message files whose header\n\
fields are typed file attributes (spoolsplit, spooljoin), a mail chain\n\
runner with its add-ons (mailchain: Header Reader, Rule Sieve, Arrival\n\
Herald, Outbox), a panels host for the terminal and the browser (mailprefs)\n\
and an attribute tool (mailattr).")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "mail")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The dependencies are read from the binaries themselves (dpkg-shlibdeps, from dpkg-dev); our
# own libraries are in the package and are found there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
set(CPACK_STRIP_FILES ON)
# Owner root, modes as installed, whatever the umask of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack adds postinst and postrm scripts that run ldconfig whenever a library lies under
# /usr/lib, also in a private folder such as ours that ldconfig never reads (the programs find
# the libraries by their run paths). The package is rebuilt without them.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/QuillDebWithoutLdconfig.cmake")

include(CPack)
