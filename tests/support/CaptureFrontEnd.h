#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Services.h"

// A front end for tests: records everything the services hand to it. It
// registers itself on construction and unregisters on destruction.
class CaptureFrontEnd : public FrontEnd {
public:
    struct LogLine {
        EnumColor colour;
        std::string text;
    };

    CaptureFrontEnd();
    ~CaptureFrontEnd();
    CaptureFrontEnd(const CaptureFrontEnd&) = delete;
    CaptureFrontEnd& operator=(const CaptureFrontEnd&) = delete;

    void log(EnumColor colour, const std::string& text) override;
    void setTitleText(const std::string& title) override;
    void setImageFile(const std::string& path) override;
    void showFatalError(const std::string& text) override;

    std::vector<LogLine> logs() const;
    std::vector<std::string> titles() const;
    std::vector<std::string> imageFiles() const;
    // The last title set, or "" if none.
    std::string lastTitle() const;
    // Whether any log line contains needle.
    bool logContains(const std::string& needle) const;

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_logs;
    std::vector<std::string> m_titles;
    std::vector<std::string> m_imageFiles;
};
