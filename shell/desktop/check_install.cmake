# Installs the build into a scratch prefix and checks that every desktop file lands in its XDG place.
# Usage: cmake -DBUILD=<build dir> -DID=<application identifier> -DOUT=<scratch dir> -P check_install.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT}/usr RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(expected
  usr/bin/quorvel
  usr/share/applications/${ID}.desktop
  usr/share/metainfo/${ID}.metainfo.xml
  usr/share/man/man1/quorvel.1.gz
  usr/share/icons/hicolor/scalable/apps/${ID}.svg)
foreach(size 16 24 32 48 64 128 256 512)
  list(APPEND expected usr/share/icons/hicolor/${size}x${size}/apps/${ID}.png)
endforeach()
foreach(path ${expected})
  if(NOT EXISTS ${OUT}/${path})
    message(FATAL_ERROR "missing after install: ${path}")
  endif()
endforeach()
file(READ ${OUT}/usr/bin/quorvel magic LIMIT 4 HEX)
if(NOT magic STREQUAL "7f454c46")
  message(FATAL_ERROR "the installed quorvel is not an executable")
endif()
file(REMOVE_RECURSE ${OUT})
