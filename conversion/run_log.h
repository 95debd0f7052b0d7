#pragma once
// The run log: one UTF-16LE text file per program start, beside the program.
//
// Byte layout:
//   FF FE                               byte order mark
//   '*' x 149, CR LF                    separator
//   CR LF                               empty line
//   { text, CR LF }*                    one entry per line, 16-bit code units, no terminator
//
// Name: "log_" + day-month-year-hour-minute-second, none zero-padded, + ".txt"
// (log_3-1-2027-9-5-7.txt for 09:05:07 on 3 January 2027).
//
// The file is created anew (emptied when it exists), kept open for the program's life and held under
// an exclusive advisory lock, so a second process cannot take it over. Lines come from the interface
// thread and from workers; a mutex around each whole line keeps them from interleaving. When the log
// could not be created every write is dropped: logging never stops the work it records. A write that
// fails (a full disk) is not dropped quietly: the log stops there, WriteFailure() says why from then
// on, and the handler given to OnWriteFailure hears of it once.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::conversion {

class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // The file name for a log started at `local` ("log_3-1-2027-9-5-7.txt").
  static std::string FileNameFor(const std::tm& local);

  // Closes any open log, then creates `folder`/FileNameFor(local), writes the head and keeps it
  // open. Returns false (and stays closed) when the file cannot be created or locked.
  bool Create(const std::filesystem::path& folder, const std::tm& local);
  // The same at a path the caller names (msg2pst convert --log FILE).
  bool CreateAt(const std::filesystem::path& path);

  // Why the last Create or CreateAt failed (the system's reason, or that another copy of the
  // program holds the file) and the path it tried; the reason is empty after a success.
  const std::string& CreateFailure() const { return createFailure_; }
  const std::filesystem::path& TriedPath() const { return triedPath_; }

  bool IsOpen() const;
  // Open and every line written: the lines it was given are all in the file.
  bool IsWhole() const;
  std::filesystem::path Path() const;

  // Writes text + CR LF as one uninterrupted line. Dropped when the log is closed or a write has
  // failed.
  void WriteLine(std::u16string_view text);
  void WriteLine(std::string_view utf8);

  // The errno of the first write that failed since the log was created; 0 while every line was
  // written. After a failure the log takes no more lines: it ends at the last whole line before.
  int WriteFailure() const;
  // Called once, on the thread that wrote, with the log's path and the errno of the first failed
  // write (not under the log's lock, so it may write a line of its own elsewhere).
  void OnWriteFailure(std::function<void(const std::filesystem::path&, int)> handler);

  void Close();

 private:
  bool WriteAll(const void* data, std::size_t size); // caller holds mutex_

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t written_ = 0;  // bytes of whole lines in the file
  int writeFailure_ = 0;
  std::string createFailure_;       // the creating thread's alone
  std::filesystem::path triedPath_;
  std::function<void(const std::filesystem::path&, int)> onWriteFailure_;
};

} // namespace velmora::conversion
