# Turns the numbered migration files (INPUTS, sorted) into a C++ source (OUTPUT) defining
# stampline::line::detail::EmbeddedMigrations. A file is named NNN_words.sql; its number is
# the schema version it brings the database to, and the numbers must run 1, 2, 3, ...
set(entries "")
set(expected 1)
foreach(file IN LISTS INPUTS)
  get_filename_component(name ${file} NAME)
  if(NOT name MATCHES "^([0-9]+)_[a-z0-9_]+\\.sql$")
    message(FATAL_ERROR "migration file ${name} is not named NNN_words.sql")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  if(NOT version EQUAL expected)
    message(FATAL_ERROR "migration ${name}: expected version ${expected}")
  endif()
  math(EXPR expected "${expected} + 1")
  file(READ ${file} sql)
  if(sql MATCHES "\\)STAMPLINE_SQL\"")
    message(FATAL_ERROR "migration ${name} holds the embedding delimiter")
  endif()
  string(APPEND entries "    {${version}, \"${name}\", R\"STAMPLINE_SQL(${sql})STAMPLINE_SQL\"},\n")
endforeach()
file(WRITE ${OUTPUT}
"// Generated from src/line/sql/*.sql by the build; do not edit.
#include \"line/schema.h\"

namespace stampline::line::detail {
const std::vector<Migration> EmbeddedMigrations = {
${entries}};
}  // namespace stampline::line::detail
")
