# cmake -DINPUT=<file> -DOUTPUT=<file.cxx> -DNAMESPACE=<ns> -DSYMBOL=<name> -P EmbedFile.cmake
#
# Writes a source that defines the bytes of INPUT as
#   extern const unsigned char <SYMBOL>[]; extern const int <SYMBOL>Length;
# in NAMESPACE, so that data files of the tree become built-in resources.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR length "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
  "// Made from ${name} at build time; do not edit.\n"
  "namespace ${NAMESPACE} {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const int ${SYMBOL}Length;\n"
  "const unsigned char ${SYMBOL}[] = {\n  ${bytes}\n};\n"
  "const int ${SYMBOL}Length = ${length};\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
