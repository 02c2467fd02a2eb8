/*
 * Formats a record once and writes it to the attached targets: standard output, a file that
 * rotates by size, and a forwarder callback. One process-wide instance keeps the settings and the
 * byte count behind m_lock; log holds the lock while it formats and writes, and calls the
 * forwarder after releasing it. GLib messages join the same path through the writer function that
 * capture_glib_messages installs.
 */
#include "logger.h"

#include <cstdio>
#include <ctime>
#include <glib.h>
#include <system_error>

namespace quorvel {

std::string_view log_level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Trace:
        return "TRACE";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warn:
        return "WARN";
    case LogLevel::Error:
        return "ERROR";
    }
    return "INFO";
}

Logger& Logger::instance() {
    static Logger logger;
    return logger;
}

void Logger::set_level(LogLevel level) {
    std::lock_guard guard(m_lock);
    m_level = level;
}

void Logger::attach_stdout() {
    std::lock_guard guard(m_lock);
    m_stdout = true;
}

bool Logger::attach_file(const std::filesystem::path& directory, const std::string& file_name,
                         std::uintmax_t max_bytes, int keep) {
    std::lock_guard guard(m_lock);
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    m_file_path = directory / file_name;
    m_max_bytes = max_bytes;
    m_keep = keep;
    // The file is opened for appending, so what it already holds counts towards the limit.
    m_written = std::filesystem::exists(m_file_path, ec) ? std::filesystem::file_size(m_file_path, ec) : 0;
    // On failure file_size returns the largest uintmax_t, which would spoil the count.
    if (ec)
        m_written = 0;
    m_file.open(m_file_path, std::ios::app);
    return m_file.is_open();
}

void Logger::set_forwarder(Forwarder forwarder) {
    std::lock_guard guard(m_lock);
    m_forwarder = std::move(forwarder);
}

void Logger::detach_all() {
    std::lock_guard guard(m_lock);
    m_stdout = false;
    m_forwarder = nullptr;
    if (m_file.is_open())
        m_file.close();
}

std::filesystem::path Logger::file_path() const {
    std::lock_guard guard(m_lock);
    return m_file_path;
}

// The caller must hold m_lock; taking it again here would deadlock, as the mutex is not recursive.
void Logger::rotate_locked() {
    m_file.close();
    std::error_code ec;
    // Starts with the oldest name so that no file is overwritten before it has moved on. With
    // m_keep at 2, ".1" replaces ".2" and then the current file becomes ".1"; the former ".2" is
    // gone.
    for (int i = m_keep; i >= 1; --i) {
        auto from =
            i == 1 ? m_file_path : std::filesystem::path(m_file_path.string() + "." + std::to_string(i - 1));
        auto to = std::filesystem::path(m_file_path.string() + "." + std::to_string(i));
        if (std::filesystem::exists(from, ec))
            std::filesystem::rename(from, to, ec);
    }
    // With nothing to keep, the loop above does not run and the full file is dropped here.
    if (m_keep == 0)
        std::filesystem::remove(m_file_path, ec);
    m_file.open(m_file_path, std::ios::trunc);
    m_written = 0;
}

void Logger::log(LogLevel level, std::string_view target, std::string_view message) {
    Forwarder forwarder;
    std::string line;
    {
        std::lock_guard guard(m_lock);
        if (level < m_level)
            return;
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
        line.reserve(message.size() + 64);
        line += stamp;
        line += '[';
        line += target;
        line += "][";
        line += log_level_name(level);
        line += "] ";
        line += message;
        if (m_stdout) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (m_file.is_open()) {
            // The extra 1 is the newline. With a limit of 100 and 90 bytes written, a line of 9
            // still fits and a line of 10 rotates first. A limit of 0 turns rotation off.
            if (m_max_bytes > 0 && m_written + line.size() + 1 > m_max_bytes)
                rotate_locked();
            m_file << line << '\n';
            m_file.flush();
            m_written += line.size() + 1;
        }
        forwarder = m_forwarder;
    }
    // Runs on a copy and outside the lock, because a forwarder that calls a locking Logger method
    // would otherwise deadlock. The line carries no newline.
    if (forwarder)
        forwarder(level, line);
}

void Logger::capture_glib_messages() {
    // GLib lets the writer function be set only once per process, so this method must not run
    // twice.
    g_log_set_writer_func(
        [](GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) -> GLogWriterOutput {
            if ((flags & G_LOG_LEVEL_DEBUG) && !g_getenv("G_MESSAGES_DEBUG"))
                return G_LOG_WRITER_HANDLED;
            std::string domain = "glib";
            std::string message;
            for (gsize i = 0; i < n_fields; ++i) {
                std::string_view key = fields[i].key;
                const char* value = static_cast<const char*>(fields[i].value);
                if (!value)
                    continue;
                // A negative length marks a NUL-terminated value; with a given length there may be
                // no terminator to rely on.
                std::string_view text = fields[i].length < 0
                                            ? std::string_view(value)
                                            : std::string_view(value, static_cast<size_t>(fields[i].length));
                if (key == "GLIB_DOMAIN")
                    domain = text;
                else if (key == "MESSAGE")
                    message = text;
            }
            LogLevel level = LogLevel::Info;
            if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
                level = LogLevel::Error;
            else if (flags & G_LOG_LEVEL_WARNING)
                level = LogLevel::Warn;
            else if (flags & G_LOG_LEVEL_DEBUG)
                level = LogLevel::Debug;
            Logger::instance().log(level, domain, message);
            return G_LOG_WRITER_HANDLED;
        },
        nullptr, nullptr);
}

} // namespace quorvel
