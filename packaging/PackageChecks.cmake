# Read by cpack before it builds a package. Without dpkg-shlibdeps CPack still
# makes a .deb, but one that declares none of the libraries it needs.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(KELVARIN_SHLIBDEPS dpkg-shlibdeps)
  if(NOT KELVARIN_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found: install dpkg-dev to build the package")
  endif()
endif()

# The changelog's newest entry names the version being packaged.
if(CPACK_KELVARIN_CHANGELOG)
  file(STRINGS ${CPACK_KELVARIN_CHANGELOG} newestEntry LIMIT_COUNT 1)
  if(NOT newestEntry MATCHES "^kelvarin \\(${CPACK_PACKAGE_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog has no entry for ${CPACK_PACKAGE_VERSION} at its top")
  endif()
endif()

# The metainfo software centres read is valid and names the releases the changelog has.
if(CPACK_KELVARIN_METAINFO)
  find_program(KELVARIN_APPSTREAMCLI appstreamcli)
  if(NOT KELVARIN_APPSTREAMCLI)
    message(FATAL_ERROR "appstreamcli not found: install appstream to build the package")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DMETAINFO=${CPACK_KELVARIN_METAINFO}
                          -DCHANGELOG=${CPACK_KELVARIN_CHANGELOG}
                          -DAPPSTREAMCLI=${KELVARIN_APPSTREAMCLI}
                          -P ${CPACK_KELVARIN_METAINFO_CHECK}
                  RESULT_VARIABLE metainfoChecked)
  if(NOT metainfoChecked EQUAL 0)
    message(FATAL_ERROR "the metainfo does not pass its check")
  endif()
endif()
