/*
 * Keeps one terminal line up to date: StartProgress fixes the clock and input size that later
 * ShowProgress calls measure against.
 */
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quillmote::preview {

Progress StartProgress(bool quiet, std::FILE* err, std::FILE* in) {
  Progress p;
  p.err = err;
  p.in = in;
  p.shown = !quiet && isatty(fileno(err));
  struct stat st {};
  // A pipe keeps size 0, which leaves out the percentage and time left.
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode))
    p.size = st.st_size;
  // With last set to the start, nothing but a final line shows in the first half second.
  p.start = p.last = std::chrono::steady_clock::now();
  return p;
}

void ShowProgress(Progress* p, int64_t worked, bool last) {
  const auto now = std::chrono::steady_clock::now();
  if (!p->shown || (!last && now - p->last < std::chrono::milliseconds(500)))
    return;
  p->last = now;
  const double seconds = std::chrono::duration<double>(now - p->start).count();
  const double fps = seconds > 0 ? worked / seconds : 0;
  std::fprintf(p->err, "\rframes %lld, %.1f fps", static_cast<long long>(worked), fps);
  if (p->size > 0 && !last) {
    const double done = static_cast<double>(ftell(p->in)) / static_cast<double>(p->size);
    // Assumes a steady pace: 25% read after 30 s gives 30 * 0.75 / 0.25 = 90, shown as 1:30.
    const double left = done > 0 ? seconds * (1 - done) / done : 0;
    std::fprintf(p->err, ", %.0f%%, %d:%02d left", done * 100, static_cast<int>(left / 60),
                 static_cast<int>(left) % 60);
  }
  std::fprintf(p->err, last ? "\n" : "   ");
}

}  // namespace quillmote::preview
