# Read by cpack before it builds a package. Without dpkg-shlibdeps CPack still
# makes a .deb, but one that declares none of the libraries it needs.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(KELVARIN_SHLIBDEPS dpkg-shlibdeps)
  if(NOT KELVARIN_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found: install dpkg-dev to build the package")
  endif()
endif()
