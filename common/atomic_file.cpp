#include "common/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <streambuf>
#include <system_error>
#include <vector>

namespace lumo {

namespace {

std::atomic<WriteObserver*> writeObserver{nullptr};

// Passes every byte to the file's buffer and, once the file has taken it, to the sink.
class ObservedBuffer : public std::streambuf {
 public:
  ObservedBuffer(std::streambuf& file, WrittenFileSink& sink) : file_(file), sink_(sink) {}
  std::uint64_t Size() const { return size_; }
  // True once the writer moved back into bytes it had written (a WAV header completed at the
  // end): from then on the sink has not seen the final bytes.
  bool Rewound() const { return rewound_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const std::streamsize written = file_.sputn(data, count);
    if (written > 0) Pass(data, written);
    return written;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  int sync() override { return file_.pubsync(); }
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
    return Moved(file_.pubseekoff(offset, direction, which));
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return Moved(file_.pubseekpos(position, which));
  }

 private:
  pos_type Moved(pos_type position) {
    if (position != pos_type(off_type(-1)) && static_cast<std::uint64_t>(off_type(position)) != size_) rewound_ = true;
    return position;
  }
  void Pass(const char* data, std::streamsize count) {
    if (rewound_) return;
    sink_.Append({reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count)});
    size_ += static_cast<std::uint64_t>(count);
  }

  std::streambuf& file_;
  WrittenFileSink& sink_;
  std::uint64_t size_ = 0;
  bool rewound_ = false;
};

// A file whose writer went back into it is passed to the sink from the completed temporary
// file instead; returns its size, or nothing when it cannot be read.
std::optional<std::uint64_t> PassCompletedFile(const std::filesystem::path& temporary, WrittenFileSink& sink) {
  std::ifstream in(temporary, std::ios::binary);
  std::vector<std::uint8_t> piece(std::size_t{1} << 20);
  std::uint64_t size = 0;
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count == 0) break;
    sink.Append({piece.data(), count});
    size += count;
  }
  if (in.bad()) return std::nullopt;
  return size;
}

}  // namespace

void SetWriteObserver(WriteObserver* observer) { writeObserver.store(observer); }

// The temporary name is the final name plus ".tmp": predictable, so a leftover from a killed
// run is simply overwritten by the next one.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write) {
  const std::filesystem::path temporary = TemporaryPathFor(path);
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error(messages.cannotCreate);

  WriteObserver* observer = writeObserver.load();
  std::unique_ptr<WrittenFileSink> sink = observer ? observer->Begin(path) : nullptr;
  std::unique_ptr<ObservedBuffer> observed;
  std::unique_ptr<std::ostream> observedStream;
  if (sink) {
    observed = std::make_unique<ObservedBuffer>(*file.rdbuf(), *sink);
    observedStream = std::make_unique<std::ostream>(observed.get());
  }

  bool complete = false;
  std::uint64_t observedSize = 0;
  try {
    write(observedStream ? *observedStream : file);
    if (observedStream) observedStream->flush();
    const bool observedFine = !observedStream || !observedStream->fail();
    file.close();
    complete = observedFine && !file.fail();
    if (complete && observed && observed->Rewound()) {
      // The first sink saw bytes that were later replaced: it is dropped uncommitted, and a
      // fresh one sees the finished file.
      observedStream.reset();
      observed.reset();
      sink = observer->Begin(path);
      if (sink) {
        const std::optional<std::uint64_t> size = PassCompletedFile(temporary, *sink);
        complete = size.has_value();
        observedSize = size.value_or(0);
      }
    } else if (observed) {
      observedSize = observed->Size();
    }
  } catch (...) {
    file.close();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }

  std::error_code error;
  if (complete) std::filesystem::rename(temporary, path, error);
  if (!complete || error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error(messages.writeFailed);
  }
  if (sink) sink->Committed(path, observedSize);
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         std::span<const std::uint8_t> bytes) {
  // In pieces: handing the system one write of tens of MiB was measured several times slower
  // than the same bytes in 1 MiB writes.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  WriteFileAtomically(path, messages, [&](std::ostream& out) {
    for (std::size_t at = 0; at < bytes.size() && out; at += kPiece) {
      const std::size_t count = std::min(kPiece, bytes.size() - at);
      out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(count));
    }
  });
}

}  // namespace lumo
