#include "CaptureFrontEnd.h"

#include <cstdio>

CaptureFrontEnd::CaptureFrontEnd()
{
    registerFrontEnd(this);
}

CaptureFrontEnd::~CaptureFrontEnd()
{
    registerFrontEnd(nullptr);
}

void CaptureFrontEnd::log(EnumColor colour, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_logs.push_back(LogLine{colour, text});
}

void CaptureFrontEnd::setTitleText(const std::string& title)
{
    std::lock_guard lock(m_mutex);
    m_titles.push_back(title);
}

void CaptureFrontEnd::setImageFile(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_imageFiles.push_back(path);
}

void CaptureFrontEnd::showFatalError(const std::string& text)
{
    std::fprintf(stderr, "fatal: %s\n", text.c_str());
}

std::vector<CaptureFrontEnd::LogLine> CaptureFrontEnd::logs() const
{
    std::lock_guard lock(m_mutex);
    return m_logs;
}

std::vector<std::string> CaptureFrontEnd::titles() const
{
    std::lock_guard lock(m_mutex);
    return m_titles;
}

std::vector<std::string> CaptureFrontEnd::imageFiles() const
{
    std::lock_guard lock(m_mutex);
    return m_imageFiles;
}

std::string CaptureFrontEnd::lastTitle() const
{
    std::lock_guard lock(m_mutex);
    return m_titles.empty() ? std::string() : m_titles.back();
}

bool CaptureFrontEnd::logContains(const std::string& needle) const
{
    std::lock_guard lock(m_mutex);
    for (const LogLine& l : m_logs)
        if (l.text.find(needle) != std::string::npos)
            return true;
    return false;
}
