# Embedded device templates.
#
# Every talvexor/templates/config-<name>.json, and the STRUNA+ template that tools/ generates, becomes the
# exported pair config_<name>_json (unsigned char array: the minified text, no NUL) and config_<name>_json_len
# (uint32_t) in the target given to talvexor_embed_templates(). The build minifies each source, checks the
# text with the strict parser and places it with .incbin in an assembler unit, which takes no time even for
# the megabytes of STRUNA+.
#
# Sets, for the including scope:
#   TALVEXOR_EMBEDDED_TEMPLATES   names of the embedded templates (the <name> part)
#   TALVEXOR_GENERATED_HEADERS    headers to install under include/talvexor/templates
#   TALVEXOR_EMBED_TEMPLATE_TOOL  the embedder as a build machine's command (for the tests of its checks)
# and writes, in the build tree only:
#   generated/talvexor/templates/embedded_templates.h       declarations of every embedded pair
#   generated/talvexor/templates/embedded_template_list.inc {name, array, &len} rows, for the data checks
#   generated/embedded_templates.txt                        one embedded name per line
include_guard(GLOBAL)

set(TALVEXOR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(_talvexor_templates_out ${TALVEXOR_GENERATED_DIR}/templates)
set(_talvexor_header_dir ${TALVEXOR_GENERATED_DIR}/talvexor/templates)
file(MAKE_DIRECTORY ${_talvexor_templates_out} ${_talvexor_header_dir})

# The tools run during the build, so in a cross build they are built apart with the build machine's compiler.
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(TALVEXOR_HOST_CXX_COMPILER "c++" CACHE STRING "C++ compiler of the build machine, for the build-time tools")
  set(_talvexor_host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
  set(_talvexor_embed_tool ${_talvexor_host_tools_dir}/talvexor_embed_template)
  set(_talvexor_struna_tool ${_talvexor_host_tools_dir}/talvexor_struna_plus_template)
  ExternalProject_Add(talvexor_host_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools
    BINARY_DIR ${_talvexor_host_tools_dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=
      -DCMAKE_CXX_COMPILER=${TALVEXOR_HOST_CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=Release
      -DTALVEXOR_WERROR=${TALVEXOR_WERROR}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_talvexor_embed_tool} ${_talvexor_struna_tool})
  set(_talvexor_embed_tool_deps talvexor_host_tools ${_talvexor_embed_tool})
  set(TALVEXOR_EMBED_TEMPLATE_TOOL ${_talvexor_embed_tool})
  set(_talvexor_struna_tool_deps talvexor_host_tools ${_talvexor_struna_tool})
else()
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools ${CMAKE_BINARY_DIR}/tools)
  set(_talvexor_embed_tool talvexor_embed_template)
  set(_talvexor_struna_tool talvexor_struna_plus_template)
  set(_talvexor_embed_tool_deps talvexor_embed_template)
  set(TALVEXOR_EMBED_TEMPLATE_TOOL $<TARGET_FILE:talvexor_embed_template>)
  set(_talvexor_struna_tool_deps talvexor_struna_plus_template)
endif()

# Sources: the file name carries the symbol's middle part, so it must be a valid identifier.
file(GLOB _talvexor_template_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/talvexor/templates/config-*.json)
set(TALVEXOR_EMBEDDED_TEMPLATES "")
foreach(source IN LISTS _talvexor_template_sources)
  get_filename_component(file_name ${source} NAME)
  string(REGEX REPLACE "^config-(.*)\\.json$" "\\1" name "${file_name}")
  if(NOT name MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "talvexor/templates/${file_name}: the name after 'config-' becomes the symbol "
                        "config_<name>_json and may hold only letters, digits and '_'")
  endif()
  if(name STREQUAL "struna_plus")
    message(FATAL_ERROR "talvexor/templates/${file_name}: the STRUNA+ template is generated at build time "
                        "by tools/struna_plus_template.cpp; remove this file")
  endif()
  list(APPEND TALVEXOR_EMBEDDED_TEMPLATES ${name})
  set(_talvexor_template_source_${name} ${source})
endforeach()

set(_talvexor_template_source_struna_plus ${_talvexor_templates_out}/config-struna_plus.json)
list(APPEND TALVEXOR_EMBEDDED_TEMPLATES struna_plus)
list(SORT TALVEXOR_EMBEDDED_TEMPLATES)

list(LENGTH TALVEXOR_EMBEDDED_TEMPLATES _talvexor_template_count)
list(JOIN TALVEXOR_EMBEDDED_TEMPLATES ", " _talvexor_template_names)
message(STATUS "Embedded templates (${_talvexor_template_count}): ${_talvexor_template_names}")

# Generated at configure time: they depend only on the set of names, and file(CONFIGURE) rewrites a file only
# when its content changes, so a reconfigure does not rebuild everything that includes the header.
set(_talvexor_declarations "")
set(_talvexor_list_rows "")
set(_talvexor_list_text "")
foreach(name IN LISTS TALVEXOR_EMBEDDED_TEMPLATES)
  string(APPEND _talvexor_declarations
    "extern const unsigned char config_${name}_json[];\nextern const uint32_t config_${name}_json_len;\n")
  string(APPEND _talvexor_list_rows "{\"${name}\", config_${name}_json, &config_${name}_json_len},\n")
  string(APPEND _talvexor_list_text "${name}\n")
endforeach()
file(CONFIGURE OUTPUT ${_talvexor_header_dir}/embedded_templates.h @ONLY CONTENT
"// Generated by the build from the embedded templates; do not edit.
// Each array holds exactly config_<name>_json_len bytes of JSON text and no terminating NUL.
#pragma once

#include <cstdint>

@_talvexor_declarations@")
file(CONFIGURE OUTPUT ${_talvexor_header_dir}/embedded_template_list.inc @ONLY CONTENT
"// Generated by the build; do not edit. One {name, array, &length} row per embedded template.
@_talvexor_list_rows@")
file(CONFIGURE OUTPUT ${TALVEXOR_GENERATED_DIR}/embedded_templates.txt @ONLY CONTENT "@_talvexor_list_text@")

set(TALVEXOR_GENERATED_HEADERS ${_talvexor_header_dir}/embedded_templates.h)

# Adds every embedded template to <target> and puts the generated header on its include path. Code and hosts
# write #include "talvexor/templates/embedded_templates.h"; headers inside talvexor/ may also write
# "templates/embedded_templates.h", which resolves beside them once installed.
function(talvexor_embed_templates target)
  add_custom_command(
    OUTPUT ${_talvexor_template_source_struna_plus}
    COMMAND ${_talvexor_struna_tool} ${_talvexor_template_source_struna_plus}
    DEPENDS ${_talvexor_struna_tool_deps}
    COMMENT "Generating the STRUNA+ template"
    VERBATIM)

  foreach(name IN LISTS TALVEXOR_EMBEDDED_TEMPLATES)
    set(source ${_talvexor_template_source_${name}})
    set(minified ${_talvexor_templates_out}/config_${name}_json.min.json)
    set(unit ${_talvexor_templates_out}/config_${name}_json.S)
    add_custom_command(
      OUTPUT ${minified} ${unit}
      COMMAND ${_talvexor_embed_tool} ${source} config_${name}_json ${minified} ${unit}
      DEPENDS ${source} ${_talvexor_embed_tool_deps}
      COMMENT "Embedding template config_${name}_json"
      VERBATIM)
    # .incbin is not seen by the dependency scanner.
    set_source_files_properties(${unit} PROPERTIES OBJECT_DEPENDS ${minified})
    target_sources(${target} PRIVATE ${unit})
  endforeach()

  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${TALVEXOR_GENERATED_DIR}>
    $<BUILD_INTERFACE:${TALVEXOR_GENERATED_DIR}/talvexor>)
endfunction()
