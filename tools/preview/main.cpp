#include <cstdio>

#include "preview.h"

int main(int argc, char** argv) {
  return quillmote::preview::RunPreview(argc, argv, stdin, stdout, stderr);
}
