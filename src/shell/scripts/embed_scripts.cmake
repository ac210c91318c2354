# Embeds the page scripts of this folder (*.js) into qv_shell as string constants.
#
# Included from src/CMakeLists.txt after qv_shell exists. Run as a script (cmake -P) it is the
# generator itself: it writes QV_OUTPUT from the scripts in QV_SCRIPTS_DIR.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB _scripts RELATIVE "${QV_SCRIPTS_DIR}" "${QV_SCRIPTS_DIR}/*.js")
  list(SORT _scripts)
  set(_arrays "")
  set(_entries "")
  set(_index 0)
  foreach(_name IN LISTS _scripts)
    file(READ "${QV_SCRIPTS_DIR}/${_name}" _hex HEX)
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
  set(_text "// Generated from src/shell/scripts/*.js by embed_scripts.cmake; do not edit.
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
file(GLOB _qv_script_files CONFIGURE_DEPENDS "${_qv_scripts_dir}/*.js")
add_custom_command(
  OUTPUT "${_qv_scripts_output}"
  COMMAND "${CMAKE_COMMAND}" "-DQV_SCRIPTS_DIR=${_qv_scripts_dir}" "-DQV_OUTPUT=${_qv_scripts_output}"
          -P "${_qv_scripts_dir}/embed_scripts.cmake"
  DEPENDS ${_qv_script_files} "${_qv_scripts_dir}/embed_scripts.cmake"
  COMMENT "Embedding the page scripts"
  VERBATIM)
target_sources(qv_shell PRIVATE "${_qv_scripts_output}")
