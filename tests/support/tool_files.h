// Files for the preview tool's tests: a scratch folder removed afterwards, whole-file reads and
// writes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillmote::test {

class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/quillmote-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  bool Has(const std::string& name) const { return access(File(name).c_str(), F_OK) == 0; }
  // The names in the folder that `ls -A | grep PATTERN` lists (every name for an empty pattern).
  std::vector<std::string> Entries(const std::string& pattern = "") const {
    return EntriesOf(path_, pattern);
  }
  // The same for any folder.
  static std::vector<std::string> EntriesOf(const std::string& folder,
                                            const std::string& pattern = "") {
    std::vector<std::string> names;
    const std::string filter = pattern.empty() ? "" : " | grep '" + pattern + "'";
    std::FILE* p = popen(("ls -A '" + folder + "'" + filter).c_str(), "r");
    char line[512];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
      std::string s = line;
      if (!s.empty() && s.back() == '\n')
        s.pop_back();
      names.push_back(s);
    }
    if (p != nullptr)
      pclose(p);
    return names;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace quillmote::test
