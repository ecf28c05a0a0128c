# Writes OUT: a C++ source holding every certificate of DIR/*.crt (Debian's copy of the Mozilla root
# program) as one PEM text, so the program trusts exactly these anchors whatever the machine has.
file(GLOB certs "${DIR}/*.crt")
list(SORT certs)
if(NOT certs)
  message(FATAL_ERROR "No trust anchors in ${DIR} (install ca-certificates)")
endif()
set(pem "")
foreach(c IN LISTS certs)
  file(READ "${c}" text)
  string(APPEND pem "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND pem "\n")
  endif()
endforeach()
list(LENGTH certs count)
file(WRITE "${OUT}.tmp" "// Generated from ${DIR} at build time; do not edit.\n"
  "#include <cstddef>\n#include <string_view>\n"
  "namespace quorix::platform {\n"
  "extern const std::size_t MOZILLA_ROOT_COUNT = ${count};\n"
  "extern const std::string_view MOZILLA_ROOTS_PEM = R\"QUORIXPEM(${pem})QUORIXPEM\";\n"
  "}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
