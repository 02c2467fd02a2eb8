#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvel {

enum class LogLevel { Trace = 1, Debug, Info, Warn, Error };

std::string_view log_level_name(LogLevel level);

// The shell's log: records at or above the level go to every target that is
// attached (standard output, a size-limited rotating file, the web view).
class Logger {
  public:
    using Forwarder = std::function<void(LogLevel, const std::string& line)>;

    static Logger& instance();

    void set_level(LogLevel level);
    void attach_stdout();
    // Opens `directory`/`file_name`; when the file passes `max_bytes` it is
    // rotated to ".1", ".2" ... keeping `keep` old files.
    bool attach_file(const std::filesystem::path& directory, const std::string& file_name,
                     std::uintmax_t max_bytes, int keep);
    void set_forwarder(Forwarder forwarder);
    void detach_all();
    // Sends GLib's own warnings and messages (WebKit, GTK) through this log.
    void capture_glib_messages();

    void log(LogLevel level, std::string_view target, std::string_view message);
    std::filesystem::path file_path() const;

  private:
    void rotate_locked();
    mutable std::mutex m_lock;
    LogLevel m_level = LogLevel::Info;
    bool m_stdout = false;
    std::ofstream m_file;
    std::filesystem::path m_file_path;
    std::uintmax_t m_max_bytes = 0;
    std::uintmax_t m_written = 0;
    int m_keep = 0;
    Forwarder m_forwarder;
};

inline void log_debug(std::string_view target, std::string_view message) {
    Logger::instance().log(LogLevel::Debug, target, message);
}
inline void log_info(std::string_view target, std::string_view message) {
    Logger::instance().log(LogLevel::Info, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
    Logger::instance().log(LogLevel::Warn, target, message);
}
inline void log_error(std::string_view target, std::string_view message) {
    Logger::instance().log(LogLevel::Error, target, message);
}

} // namespace quorvel
