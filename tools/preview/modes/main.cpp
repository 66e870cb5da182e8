#include <cstdio>

#include "output.h"
#include "preview.h"

int main(int argc, char** argv) {
  // An interrupted run leaves no temporary file behind, and no file takes the number of a
  // standard descriptor the tool was started without.
  quillmote::system::RemoveTemporaryOnSignals();
  quillmote::system::HoldClosedStandardDescriptors();
  return quillmote::preview::RunPreview(argc, argv, stdin, stdout, stderr);
}
