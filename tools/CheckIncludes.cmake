# cmake -DSOURCE_DIR=<tree> -P CheckIncludes.cmake
# Each unit reaches the headers of the units it builds on and no others. A
# unit is a top-level folder, but each folder of media/ and each plug-in
# folder of filters/ is a unit of its own. A "<unit>/..." include must name an
# allowed unit; a bare include must be a header beside the file or of
# include/. A plug-in includes its own files bare, so that a copy of its
# folder builds its own files.
cmake_minimum_required(VERSION 3.25)
set(folders platform include muxfilter mediainfo transcodecore imageinfo picmark media filters creator tools)
set(split_folders media filters)

set(allowed_platform platform)
set(allowed_include platform)
set(allowed_muxfilter platform muxfilter)
set(allowed_mediainfo platform mediainfo media/ffmpeg)
set(allowed_transcodecore platform transcodecore)
set(allowed_imageinfo platform imageinfo picmark)  # picmark.h only declares the loaded functions
set(allowed_picmark picmark)
set(allowed_creator platform creator transcodecore)
set(allowed_tools platform tools transcodecore)
set(allowed_media_ffmpeg platform media/ffmpeg)
set(allowed_media_formats platform media/ffmpeg media/formats)
set(allowed_media_subtitle platform media/ffmpeg media/formats media/subtitle
    imageinfo)  # subtitle files decode with the metadata-text rules
set(allowed_media_encoder platform media/ffmpeg media/formats media/encoder)
set(allowed_media_source platform media/ffmpeg media/source)
set(allowed_media_render platform media/ffmpeg media/formats media/render)
# Every plug-in: the layer, media/ and the JRF reader (the JRF source).
file(GLOB media_units LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/media/*)
list(FILTER media_units EXCLUDE REGEX "\\.")
set(allowed_plugin platform mediainfo ${media_units})

# The unit of a path relative to the tree ("" when outside every folder).
function(unit_of path out)
  string(REGEX MATCH "^[^/]+" top "${path}")
  set(unit "")
  if("${top}" IN_LIST split_folders)
    string(REGEX MATCH "^[^/]+/[^/]+/" unit "${path}")
    string(REGEX REPLACE "/$" "" unit "${unit}")
  elseif("${top}" IN_LIST folders AND "${path}" MATCHES "/")
    set(unit ${top})
  endif()
  set(${out} "${unit}" PARENT_SCOPE)
endfunction()

file(GLOB records RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/*.h)
set(failures "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    unit_of(${source} unit)
    if("${unit}" MATCHES "^filters/")
      set(allowed ${allowed_plugin})
    else()
      string(REPLACE "/" "_" key "${unit}")
      set(allowed ${allowed_${key}})
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(here ${SOURCE_DIR}/${source} DIRECTORY)
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
      unit_of("${target}" reached)
      if(NOT "${reached}" STREQUAL "")
        if(NOT "${reached}" IN_LIST allowed)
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
  message(FATAL_ERROR "Includes that reach past their unit's dependencies:\n  ${text}")
endif()
