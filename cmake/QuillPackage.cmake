# The Debian package: `cpack -G DEB` in a full build (scripts/package). Everything that
# `cmake --install` installs, under /usr.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quillmail")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "quillmail developers <quillmail@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "e-mail utilities for a one-file-per-message mail store")
set(CPACK_PACKAGE_DESCRIPTION
    "Converters between mbox files and folders of message files whose header fields are\n\
typed file attributes (spoolsplit, spooljoin), a mail chain runner with its add-ons\n\
(mailchain: Header Reader, Rule Sieve, Arrival Herald, Outbox), a terminal panels host\n\
(mailprefs) and an attribute viewer (mailattr).")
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

include(CPack)
