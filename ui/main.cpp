/*
 * Hands the command line to ExecutarPrograma and returns its result.
 */
#include "ui/inicializacao.h"

int main(int argc, char** argv) { return talvane::ExecutarPrograma(argc, argv); }
