# Embeds the page scripts of this folder (*.js) into qv_shell as string constants.
#
# Included from src/CMakeLists.txt after qv_shell exists. Run as a script (cmake -P) it is the
# generator itself: it joins the main script into QV_MAIN_OUTPUT and writes QV_OUTPUT from it and
# the scripts in QV_SCRIPTS_DIR.

# The main initialisation script is one function body kept in main/ as fragments, joined in this
# order with one empty line between two fragments into "main_initialisation.js". Every main/*.js
# must be listed here.
set(QV_MAIN_SCRIPT_FRAGMENTS
  01_globals.js
  02_style_sheets.js
  03_bridge_queue.js
  04_bridge_methods.js
  05_apply_functions.js
  06_overlay.js
  07_titlebar.js
  08_navigation.js
  09_diagnostics.js
  10_progress.js
  11_document_marks.js
  12_sections.js)

# Stops when main/ holds a fragment that is not in the list or lacks one that is, or when the list
# names a fragment twice.
function(qv_check_main_script_fragments scripts_dir)
  set(_unique ${QV_MAIN_SCRIPT_FRAGMENTS})
  list(REMOVE_DUPLICATES _unique)
  if(NOT _unique STREQUAL QV_MAIN_SCRIPT_FRAGMENTS)
    message(FATAL_ERROR "QV_MAIN_SCRIPT_FRAGMENTS (embed_scripts.cmake) names a fragment twice")
  endif()
  file(GLOB _present RELATIVE "${scripts_dir}/main" "${scripts_dir}/main/*.js")
  foreach(_name IN LISTS _present)
    list(FIND QV_MAIN_SCRIPT_FRAGMENTS "${_name}" _position)
    if(_position EQUAL -1)
      message(FATAL_ERROR "main/${_name} is not in QV_MAIN_SCRIPT_FRAGMENTS (embed_scripts.cmake)")
    endif()
  endforeach()
  foreach(_name IN LISTS QV_MAIN_SCRIPT_FRAGMENTS)
    if(NOT EXISTS "${scripts_dir}/main/${_name}")
      message(FATAL_ERROR "main/${_name} is in QV_MAIN_SCRIPT_FRAGMENTS but missing")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
  qv_check_main_script_fragments("${QV_SCRIPTS_DIR}")
  if(EXISTS "${QV_SCRIPTS_DIR}/main_initialisation.js")
    message(FATAL_ERROR "main_initialisation.js is joined from main/; remove the file of that name")
  endif()
  set(_joined "")
  set(_first TRUE)
  foreach(_name IN LISTS QV_MAIN_SCRIPT_FRAGMENTS)
    # A text read drops the CR of CR LF and stops at a NUL byte; an equal length means it is exact.
    file(READ "${QV_SCRIPTS_DIR}/main/${_name}" _fragment)
    file(SIZE "${QV_SCRIPTS_DIR}/main/${_name}" _size)
    string(LENGTH "${_fragment}" _read)
    if(NOT _read EQUAL _size)
      message(FATAL_ERROR "main/${_name}: page scripts must use LF line endings and hold no NUL byte")
    endif()
    if(NOT _first)
      string(APPEND _joined "\n")
    endif()
    string(APPEND _joined "${_fragment}")
    set(_first FALSE)
  endforeach()
  file(WRITE "${QV_MAIN_OUTPUT}" "${_joined}")

  file(GLOB _scripts RELATIVE "${QV_SCRIPTS_DIR}" "${QV_SCRIPTS_DIR}/*.js")
  list(APPEND _scripts main_initialisation.js)
  list(SORT _scripts)
  set(_arrays "")
  set(_entries "")
  set(_index 0)
  foreach(_name IN LISTS _scripts)
    if(_name STREQUAL "main_initialisation.js")
      file(READ "${QV_MAIN_OUTPUT}" _hex HEX)
    else()
      file(READ "${QV_SCRIPTS_DIR}/${_name}" _hex HEX)
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _escaped "${_hex}")
    string(FIND "${_escaped}" "\\x0d" _carriage_return)
    if(NOT _carriage_return EQUAL -1)
      message(FATAL_ERROR "${_name}: page scripts must use LF line endings")
    endif()
    # One line per 64 bytes.
    string(LENGTH "${_escaped}" _length)
    set(_lines "")
    set(_offset 0)
    while(_offset LESS _length)
      string(SUBSTRING "${_escaped}" ${_offset} 256 _chunk)
      string(APPEND _lines "\n    \"${_chunk}\"")
      math(EXPR _offset "${_offset} + 256")
    endwhile()
    if(_lines STREQUAL "")
      set(_lines " \"\"")
    endif()
    string(APPEND _arrays "// ${_name}\nconstexpr char script_${_index}[] =${_lines};\n\n")
    string(APPEND _entries "    {\"${_name}\", {script_${_index}, sizeof(script_${_index}) - 1}},\n")
    math(EXPR _index "${_index} + 1")
  endforeach()
  if(_index EQUAL 0)
    set(_table "constexpr Entry entries[1] = {{\"\", {}}};\n")
  else()
    set(_table "constexpr Entry entries[] = {\n${_entries}};\n")
  endif()
  set(_text "// Generated from src/shell/scripts/*.js and main/ by embed_scripts.cmake; do not edit.
#include \"shell/scripts/embedded_scripts.hpp\"

namespace qv {
namespace {

${_arrays}struct Entry {
  std::string_view name;
  std::string_view text;
};

${_table}
}  // namespace

std::optional<std::string_view> embedded_script(std::string_view file_name) {
  for (const Entry& entry : entries) {
    if (!entry.name.empty() && entry.name == file_name) return entry.text;
  }
  return std::nullopt;
}

}  // namespace qv
")
  file(WRITE "${QV_OUTPUT}" "${_text}")
  return()
endif()

set(_qv_scripts_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_qv_scripts_output "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_scripts.cpp")
set(_qv_main_script_output "${CMAKE_CURRENT_BINARY_DIR}/generated/main_initialisation.js")
# A fragment added to main/ re-runs the configuration, which stops until it is listed.
file(GLOB _qv_script_files CONFIGURE_DEPENDS "${_qv_scripts_dir}/*.js" "${_qv_scripts_dir}/main/*.js")
qv_check_main_script_fragments("${_qv_scripts_dir}")
add_custom_command(
  OUTPUT "${_qv_scripts_output}" "${_qv_main_script_output}"
  COMMAND "${CMAKE_COMMAND}" "-DQV_SCRIPTS_DIR=${_qv_scripts_dir}" "-DQV_OUTPUT=${_qv_scripts_output}"
          "-DQV_MAIN_OUTPUT=${_qv_main_script_output}" -P "${_qv_scripts_dir}/embed_scripts.cmake"
  DEPENDS ${_qv_script_files} "${_qv_scripts_dir}/embed_scripts.cmake"
  COMMENT "Embedding the page scripts"
  VERBATIM)
target_sources(qv_shell PRIVATE "${_qv_scripts_output}")
