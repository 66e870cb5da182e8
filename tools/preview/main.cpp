#include <cstdio>

#include "output.h"
#include "preview.h"

int main(int argc, char** argv) {
  // An interrupted run leaves no temporary file behind.
  quillmote::preview::RemoveTemporaryOnSignals();
  return quillmote::preview::RunPreview(argc, argv, stdin, stdout, stderr);
}
