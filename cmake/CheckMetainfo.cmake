# Checks the AppStream metainfo against the package: appstreamcli validates it, and its releases
# are the changelog's entries, version for version and date for date.
#   cmake -DMETAINFO=<file> -DCHANGELOG=<file> -DAPPSTREAMCLI=<program> -P CheckMetainfo.cmake
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --pedantic ${METAINFO}
                RESULT_VARIABLE validated OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT validated EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate refuses ${METAINFO}:\n${said}")
endif()

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
file(STRINGS ${CHANGELOG} changelog REGEX "^(kelvarin \\(| -- )")
set(fromChangelog "")
foreach(line IN LISTS changelog)
  if(line MATCHES "^kelvarin \\(([^)]+)\\)")
    set(version ${CMAKE_MATCH_1})
  elseif(line MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    string(LENGTH "${CMAKE_MATCH_1}" dayDigits)
    set(day ${CMAKE_MATCH_1})
    if(dayDigits EQUAL 1)
      set(day "0${day}")
    endif()
    if(month LESS 10)
      set(month "0${month}")
    endif()
    list(APPEND fromChangelog "${version}@${CMAKE_MATCH_3}-${month}-${day}")
  endif()
endforeach()

file(STRINGS ${METAINFO} releases REGEX "<release ")
set(fromMetainfo "")
foreach(line IN LISTS releases)
  if(line MATCHES "version=\"([^\"]+)\" date=\"([^\"]+)\"")
    list(APPEND fromMetainfo "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
  endif()
endforeach()

if(NOT fromMetainfo STREQUAL fromChangelog)
  message(FATAL_ERROR "the metainfo's releases (${fromMetainfo}) are not the changelog's "
                      "(${fromChangelog})")
endif()
message(STATUS "metainfo: valid, releases ${fromMetainfo} as in the changelog")
