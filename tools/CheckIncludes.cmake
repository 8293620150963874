# cmake -DSOURCE_DIR=<tree> -P CheckIncludes.cmake
# Each folder reaches the headers of the folders it builds on and no others:
# "<folder>/..." includes must name an allowed folder, and a bare include
# must be a header of the folder itself or of include/.
cmake_minimum_required(VERSION 3.25)
set(folders platform include muxfilter mediainfo transcodecore imageinfo picmark filters creator tools)
set(allowed_platform platform)
set(allowed_include platform)
set(allowed_muxfilter platform muxfilter)
set(allowed_mediainfo platform mediainfo filters)  # FFmpeg owners and error codes of filters/support
set(allowed_transcodecore platform transcodecore)
set(allowed_imageinfo platform imageinfo picmark)  # picmark.h only declares the loaded functions
set(allowed_picmark picmark)
set(allowed_filters platform filters mediainfo imageinfo)  # the JRF source reads with the JRF reader; subtitle files decode with the metadata-text rules
set(allowed_creator platform creator transcodecore)
set(allowed_tools platform tools transcodecore)

file(GLOB records RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/*.h)
set(failures "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(here ${source} DIRECTORY)
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
      string(REGEX MATCH "^[^/]+/" top "${target}")
      string(REPLACE "/" "" top "${top}")
      if(NOT "${top}" STREQUAL "" AND "${top}" IN_LIST folders)
        if(NOT "${top}" IN_LIST allowed_${folder})
          list(APPEND failures "${source}: ${target}")
        endif()
      elseif(NOT EXISTS "${here}/${target}" AND NOT "${target}" IN_LIST records)
        list(APPEND failures "${source}: ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Includes that reach past their folder's dependencies:\n  ${text}")
endif()
