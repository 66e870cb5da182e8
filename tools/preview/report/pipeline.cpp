// The frame pipeline: a serial stage reads each frame (and the delivered file's beside it), a
// parallel one works it through every conversion in the thread's own filter and measures each
// line, a serial one collects the figures in order. The tokens are reused, as many as the
// memory budget allows, two per thread at most.
#include "pipeline.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <mutex>

#include <tbb/parallel_pipeline.h>

#include "frame_figures.h"
#include "frames_csv.h"
#include "output.h"

namespace quillmote::preview::report {
namespace {

// One frame in flight through the pipeline: the source's samples and, with a delivered file,
// its frame's.
struct Token {
  int64_t number = 0;  // from 1
  std::vector<Pixel> pixels;
  std::vector<Pixel> delivered;
  std::vector<FrameFigures> figures;
  double score = 0;  // the lowest PSNR of what is judged
};

// The first failure of any stage, which stops the pipeline.
struct Failure {
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::string message;
  void Set(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock);
    if (!failed.exchange(true))
      message = why;
  }
};

// The pipeline's state between its stages.
struct Pipeline {
  Context& c;
  Progress* progress;
  StreamResult* result;
  std::deque<Token> store;
  std::vector<Token*> spare;
  std::mutex spareLock;
  Failure failure;
  media::Y4mFrame frame, deliveredFrame;
  int64_t number = 0, worked = 0;
};

// Reads the next frame of the delivered file into `pixels`; it must have one for every frame
// of the source.
bool ReadDelivered(Pipeline* p, std::vector<Pixel>* pixels, std::string* error) {
  StreamFile& d = *p->c.delivered;
  std::string why;
  const media::FrameRead r =
      media::ReadY4mFrame(d.file, d.header, p->number, &p->deliveredFrame, &why);
  if (r != media::FrameRead::Frame) {
    *error = d.name + ": " +
             (r == media::FrameRead::End ? "it has " + std::to_string(p->number - 1) +
                                               " frames, fewer than " + p->c.source.name
                                         : why);
    return false;
  }
  d.aboveRange += media::CountAboveRange(d.header, p->deliveredFrame.bytes.data(), &d.highest);
  pixels->resize(static_cast<size_t>(p->c.source.header.width) * p->c.source.header.height);
  media::BytesToPixels(d.header, p->deliveredFrame.bytes.data(), 0, p->c.source.header.height,
                       pixels->data());
  return true;
}

// A spare token, or a new one (only the input stage adds tokens).
Token* TakeToken(Pipeline* p) {
  {
    std::lock_guard<std::mutex> hold(p->spareLock);
    if (!p->spare.empty()) {
      Token* t = p->spare.back();
      p->spare.pop_back();
      return t;
    }
  }
  return &p->store.emplace_back();
}

Token* ReadStage(Pipeline* p, tbb::flow_control& fc) {
  StreamFile& s = p->c.source;
  std::string why;
  const media::FrameRead r =
      p->failure.failed ? media::FrameRead::End
                        : media::ReadY4mFrame(s.file, s.header, p->number + 1, &p->frame, &why);
  if (r != media::FrameRead::Frame) {
    if (r == media::FrameRead::Error)
      p->failure.Set(s.name + ": " + why);
    fc.stop();
    return nullptr;
  }
  Token* t = TakeToken(p);
  t->number = ++p->number;
  t->pixels.resize(static_cast<size_t>(s.header.width) * s.header.height);
  s.aboveRange += media::CountAboveRange(s.header, p->frame.bytes.data(), &s.highest);
  media::BytesToPixels(s.header, p->frame.bytes.data(), 0, s.header.height, t->pixels.data());
  if (p->c.delivered.has_value() && !ReadDelivered(p, &t->delivered, &why)) {
    p->failure.Set(why);
    fc.stop();
  }
  return t;
}

// A conversion's figures of one frame: its output at the stream's depth, measured as the tool
// would write it, and its gap to the delivered frame when there is one.
FrameFigures ConversionFigures(WorkerHost* w, const Context& c, size_t k, const Token& t) {
  const media::Y4mHeader& h = c.source.header;
  for (int32_t i = 0; i < w->h.optionCount; ++i)
    host::SetOption(&w->h, i, w->states[k][static_cast<size_t>(i)]);
  w->working = t.pixels;
  host::RunFrame(&w->h, w->working.data(), h.width, h.height, h.width);
  media::RoundToDepth(w->working.data(), w->working.size(), h.bitDepth);
  FrameFigures f = Measure(t.pixels, w->working, h.width, h.height);
  if (!t.delivered.empty())
    f.deliveredGap = DeliveredGap(w->working, t.delivered, c.delivered->header.bitDepth);
  return f;
}

// Every line's figures of one frame: the conversions', then the delivered file's.
void WorkFrame(WorkerHost* w, const Context& c, Token* t) {
  const media::Y4mHeader& h = c.source.header;
  t->figures.clear();
  t->score = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < c.conversions.size(); ++k) {
    t->figures.push_back(ConversionFigures(w, c, k, *t));
    t->score = std::min({t->score, t->figures.back().psnrCb, t->figures.back().psnrCr});
  }
  if (!t->delivered.empty()) {
    FrameFigures d = Measure(t->pixels, t->delivered, h.width, h.height);
    d.detail = DetailLost(t->pixels, t->delivered, h.width, h.height);
    // What is judged is what is worst: the delivered file, its luma too.
    t->score = std::min({d.psnrCb, d.psnrCr, d.psnrY});
    t->figures.push_back(d);
  }
}

void CollectStage(Pipeline* p, Token* t) {
  StreamResult* r = p->result;
  std::string why;
  if (!p->failure.failed) {
    AddToSummary(&r->summary, t->figures);
    AddToTrace(&r->trace, t->figures);
    if (!AddCsvRows(p->c, t->number, t->figures, r->csv, &why) ||
        !KeepIfWorst(&r->worst, t->score, t->number, t->figures, t->pixels, t->delivered, &why))
      p->failure.Set(why);
    ShowProgress(p->progress, ++p->worked, false);
  }
  std::lock_guard<std::mutex> hold(p->spareLock);
  p->spare.push_back(t);
}

}  // namespace

bool WorkStream(Context* c, Progress* progress, StreamResult* result, std::string* error) {
  const size_t pixels = static_cast<size_t>(c->source.header.width) * c->source.header.height;
  // A frame in flight, its working copy and, with a delivered file, that file's frame.
  const double frameCost =
      static_cast<double>(1 + c->Pictures()) * static_cast<double>(pixels * sizeof(Pixel));
  const size_t tokens = static_cast<size_t>(
      std::clamp(c->budget / frameCost, 1.0, 2.0 * static_cast<double>(c->threads)));
  Pipeline p{*c, progress, result, {}, {}, {}, {}, {}, {}};
  // Every stage may run on a worker of the arena, which must never take the signals that end
  // the tool: the main thread alone does, and holds them around the report's swap.
  auto read = [&](tbb::flow_control& fc) {
    system::KeepEndingSignalsFromWorkers();
    return ReadStage(&p, fc);
  };
  auto work = [&](Token* t) {
    system::KeepEndingSignalsFromWorkers();
    WorkerHost& w = c->hosts.local();
    if (!p.failure.failed) {
      ReadyHost(&w, c->conversions, c->plugin);
      WorkFrame(&w, *c, t);
    }
    return t;
  };
  auto collect = [&](Token* t) {
    system::KeepEndingSignalsFromWorkers();
    CollectStage(&p, t);
  };
  c->arena.execute([&] {
    tbb::parallel_pipeline(
        tokens, tbb::make_filter<void, Token*>(tbb::filter_mode::serial_in_order, read) &
                    tbb::make_filter<Token*, Token*>(tbb::filter_mode::parallel, work) &
                    tbb::make_filter<Token*, void>(tbb::filter_mode::serial_in_order, collect));
  });
  if (!p.failure.failed && c->delivered.has_value() && std::getc(c->delivered->file) != EOF) {
    p.failure.Set(c->delivered->name + ": it has more frames than " + c->source.name + " (" +
                  std::to_string(p.number) + ")");
  }
  if (p.failure.failed) {
    *error = p.failure.message;
    return false;
  }
  if (p.number == 0) {
    *error = c->source.name + ": the stream has no frames";
    return false;
  }
  ShowProgress(progress, p.worked, true);
  return true;
}

}  // namespace quillmote::preview::report
