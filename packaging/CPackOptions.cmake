# Read by cpack when it builds a package.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without dpkg-shlibdeps cpack would quietly build a package that names none of its libraries.
  find_program(TOLVEX_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TOLVEX_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is missing (Debian package dpkg-dev): it works out the package's dependencies")
  endif()
endif()
