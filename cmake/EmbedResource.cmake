# Turns the file IN into a C++ source OUT defining res_<IDENT> and res_<IDENT>_size.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUT}" "#include <cstddef>\nnamespace talvane {\nextern const unsigned char res_${IDENT}[] = {\n${body}0x00};\nextern const std::size_t res_${IDENT}_size = ${size};\n}\n")
