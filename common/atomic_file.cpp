// The writer: a temporary file beside the final name, streamed through a buffer that can seek,
// shown to the caller's sinks, and renamed over the final name once it is complete. The system
// calls are in file_system_*.cpp, the registry the interrupt handler reads in temporary_files.cpp.

#include "common/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <streambuf>
#include <vector>

#include "common/message.h"
#include "common/system_error.h"
#include "common/temporary_files.h"

namespace lumo {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;


// An open temporary file inside `folder`; removed unless it was renamed to its final name.
class TemporaryFile {
 public:
  TemporaryFile(const system::Folder& folder, const system::NativeString& finalName, const std::string& cannotCreate)
      : folder_(folder) {
    // A name already taken (by a leftover, by another run, or by something planted) is never
    // opened; another random name is tried.
    system::ErrorCode error = 0;
    const CreationGate gate;
    for (int attempt = 0; attempt < 16; ++attempt) {
      name_ = TemporaryName(finalName);
      // Registered before it exists, so an interrupt between the creation and the registration
      // cannot leave the file behind.
      slot_ = RegisterTemporary(folder_, name_);
      const system::Outcome created = system::CreateExclusive(folder_, name_, file_);
      if (created == system::Outcome::Done) return;
      error = system::LastError();
      UnregisterTemporary(slot_);
      slot_ = -1;
      if (created != system::Outcome::Exists) break;
    }
    FailWithSystemReason(cannotCreate, error);
  }
  ~TemporaryFile() {
    file_.Close();
    if (!renamed_) system::RemoveInFolder(folder_, name_);
    UnregisterTemporary(slot_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const system::Handle& file() const { return file_; }
  bool Close() { return file_.Close(); }
  bool RenameTo(const system::NativeString& finalName) {
    renamed_ = system::RenameInFolder(folder_, name_, finalName);
    return renamed_;
  }

 private:
  const system::Folder& folder_;
  system::NativeString name_;
  system::Handle file_;
  int slot_ = -1;
  bool renamed_ = false;
};

// An output stream's buffer over the temporary file, with seeking. While the content is
// written front to back, every byte also goes to the observer's sink; once the writer seeks,
// the sink is left alone and the finished file is read back instead.
class FileStreamBuffer final : public std::streambuf {
 public:
  FileStreamBuffer(const system::Handle& file, WrittenFileSink* sink)
      : file_(file), sink_(sink), buffer_(kWriterBufferBytes) {
    Reset();
  }

  bool Finish() { return Flush() && !failed_; }
  // The system's code of the failed write, when one failed.
  system::ErrorCode Error() const { return error_; }
  bool Sequential() const { return !moved_; }
  std::uint64_t Size() const { return size_; }

 protected:
  int_type overflow(int_type c) override {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    const auto size = static_cast<std::size_t>(count);
    if (size == 0) return 0;  // an empty write may come with no buffer at all
    if (size > static_cast<std::size_t>(epptr() - pptr())) {
      if (!Flush()) return 0;
      if (size >= buffer_.size()) return Put(reinterpret_cast<const std::uint8_t*>(bytes), size) ? count : 0;
    }
    std::memcpy(pptr(), bytes, size);
    pbump(static_cast<int>(size));
    return count;
  }

  int sync() override { return Flush() ? 0 : -1; }

  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
    const pos_type failed(off_type(-1));
    if ((which & std::ios_base::out) == 0) return failed;
    const std::uint64_t here = position_ + static_cast<std::uint64_t>(pptr() - pbase());
    std::int64_t base = 0;
    if (direction == std::ios_base::cur) base = static_cast<std::int64_t>(here);
    if (direction == std::ios_base::end) base = static_cast<std::int64_t>(std::max(size_, here));
    const std::int64_t target = base + offset;
    if (target < 0) return failed;
    if (static_cast<std::uint64_t>(target) == here) return pos_type(off_type(target));  // tellp
    if (!Flush()) return failed;
    position_ = static_cast<std::uint64_t>(target);
    moved_ = true;
    return pos_type(off_type(target));
  }

  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

 private:
  void Reset() {
    char* const start = reinterpret_cast<char*>(buffer_.data());
    setp(start, start + buffer_.size());
  }

  // Writes what the buffer holds; the sink may take the buffer and leave another in its place.
  bool Flush() {
    const auto count = static_cast<std::size_t>(pptr() - pbase());
    bool written = true;
    if (count != 0) {
      written = Write(buffer_.data(), count);
      if (written && sink_ != nullptr && !moved_) sink_->AppendBuffer(buffer_, count);
    }
    Reset();
    return written;
  }

  bool Put(const std::uint8_t* bytes, std::size_t count) {
    if (!Write(bytes, count)) return false;
    if (sink_ != nullptr && !moved_) sink_->Append({bytes, count});
    return true;
  }

  bool Write(const std::uint8_t* bytes, std::size_t count) {
    if (failed_) return false;
    if (!system::WriteAt(file_, bytes, count, position_)) {
      error_ = system::LastError();
      failed_ = true;
      return false;
    }
    position_ += count;
    size_ = std::max(size_, position_);
    return true;
  }

  const system::Handle& file_;
  WrittenFileSink* sink_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = 0;  // of the buffer's first byte in the file
  std::uint64_t size_ = 0;
  bool moved_ = false;
  bool failed_ = false;
  system::ErrorCode error_ = 0;
};

// Hands the finished file to a fresh sink, front to back.
bool ReadBack(const system::Handle& file, std::uint64_t size, WrittenFileSink& sink) {
  std::vector<std::uint8_t> piece(std::min<std::uint64_t>(size, kPiece));
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    const std::int64_t read = system::ReadAt(file, piece.data(), want, at);
    if (read <= 0) return false;
    sink.Append({piece.data(), static_cast<std::size_t>(read)});
    at += static_cast<std::uint64_t>(read);
  }
  return true;
}

}  // namespace

AtomicWriteMessages WriteMessages(WriteWording wording, std::string_view shownPath) {
  const std::string path(shownPath);
  switch (wording) {
    case WriteWording::CreateOrWrite:
      return {"Could not create " + path, "Could not write " + path};
    case WriteWording::CreateOrExtracted:
      return {"Could not create " + path, "Could not write extracted file"};
    case WriteWording::Write:
      return {"Could not write " + path, "Could not write " + path};
    case WriteWording::WriteOrFinish:
      break;
  }
  return {"Could not write " + path, "Could not finish " + path};
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write) {
  WriteFileAtomically(path, messages, write, SinkFactory());
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write, const SinkFactory& sinks) {
  // The folder as named, links and all: the caller chose it.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  system::Folder folder;
  if (system::OpenRoot(parent, false, folder) != system::Outcome::Done)
    FailWithSystemReason(messages.cannotCreate, system::LastError());
  folder.path = path.parent_path();  // the sinks see the path as the caller gave it
  WriteInFolder(folder, path.filename().native(), messages, write, sinks);
}

void WriteInFolder(const system::Folder& folder, const system::NativeString& name, const AtomicWriteMessages& messages,
                   const std::function<void(std::ostream&)>& write, const SinkFactory& sinks) {
  EnsureInterruptHandlers();
  TemporaryFile temporary(folder, name, messages.cannotCreate);
  std::unique_ptr<WrittenFileSink> sink = sinks ? sinks() : nullptr;

  FileStreamBuffer buffer(temporary.file(), sink.get());
  std::ostream out(&buffer);
  try {
    write(out);
  } catch (const SystemError&) {
    throw;
  } catch (const std::runtime_error& failure) {
    // A writer that stops on its stream's failure says what it was writing; the failed write
    // says why (a full disk, most often).
    if (buffer.Error() != 0) throw SystemError(failure.what(), system::ErrorText(buffer.Error()));
    throw;
  }
  bool complete = !out.fail() && buffer.Finish();
  system::ErrorCode error = buffer.Error();
  if (complete && sinks && !buffer.Sequential()) {
    sink.reset();
    sink = sinks();
    if (sink != nullptr) {
      complete = ReadBack(temporary.file(), buffer.Size(), *sink);
      if (!complete) error = system::LastError();
    }
  }
  if (!temporary.Close() && complete) {
    complete = false;
    error = system::LastError();
  }
  if (complete && sink != nullptr) sink->Completing(buffer.Size());
  if (complete && !temporary.RenameTo(name)) {
    complete = false;
    error = system::LastError();
  }
  if (!complete) {
    if (error == 0) Fail(messages.writeFailed);  // the stream was failed by its writer
    FailWithSystemReason(messages.writeFailed, error);
  }
  if (sink != nullptr) sink->Committed(folder.path / name, buffer.Size());
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         std::span<const std::uint8_t> bytes) {
  WriteFileAtomically(path, messages, BytePieces(&bytes, 1));
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages, BytePieces pieces) {
  WriteFileAtomically(path, messages, [&](std::ostream& out) { WritePieces(out, pieces); });
}

void WritePieces(std::ostream& out, BytePieces pieces) {
  for (const std::span<const std::uint8_t> bytes : pieces)
    for (std::size_t at = 0; at < bytes.size() && out; at += kPiece) {
      const std::size_t count = std::min(kPiece, bytes.size() - at);
      out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(count));
    }
}

}  // namespace lumo
