#include "BookmarkManager.h"

#include <algorithm>

#include <QComboBox>

#include "TuningInterface.h"

namespace {

// "104.913082 MHz" from whole hertz, without going through floating point so
// that every hertz shows.
QString megahertz(uint32_t hz)
{
    return QStringLiteral("%1.%2 MHz")
        .arg(hz / 1000000u)
        .arg(hz % 1000000u, 6, 10, QLatin1Char('0'));
}

QString itemText(const Bookmark& b)
{
    return b.name + QStringLiteral("  ") + megahertz(b.tuningFrequency) + QStringLiteral("  ")
        + decodeModeName(b.decodeMode);
}

} // namespace

BookmarkManager::BookmarkManager(QComboBox* comboBox, TuningInterface* tuning, QObject* parent)
    : QObject(parent), m_comboBox(comboBox), m_tuning(tuning)
{
    if (m_comboBox) {
        m_comboBox->setMaxVisibleItems(100);
        // activated comes only from the user; filling or selecting from code
        // changes the current index without it, so those never retune.
        connect(m_comboBox, &QComboBox::activated, this, &BookmarkManager::apply);
    }
}

void BookmarkManager::LoadBookmarks(const QString& text)
{
    m_bookmarks = parseBookmarks(text);
    refill();
}

QString BookmarkManager::getBookmarkString() const
{
    return formatBookmarks(m_bookmarks);
}

void BookmarkManager::RemoveCurrentBookmark()
{
    if (!m_comboBox)
        return;
    const int index = m_comboBox->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_bookmarks.size()))
        return;
    m_bookmarks.erase(m_bookmarks.begin() + index);
    refill();
    if (!m_bookmarks.empty())
        m_comboBox->setCurrentIndex(std::min(index, static_cast<int>(m_bookmarks.size()) - 1));
}

void BookmarkManager::addBookmark(const Bookmark& bookmark)
{
    m_bookmarks.push_back(bookmark);
    refill();
    if (m_comboBox)
        m_comboBox->setCurrentIndex(static_cast<int>(m_bookmarks.size()) - 1);
}

void BookmarkManager::apply(int index)
{
    if (!m_tuning || index < 0 || index >= static_cast<int>(m_bookmarks.size()))
        return;
    // A copy: the window's handlers may change the list while we call them.
    const Bookmark b = m_bookmarks[static_cast<size_t>(index)];
    // The centre goes first so that the tuning frequency lands inside the
    // band the receiver then covers.
    m_tuning->setCenterFrequency(this, b.centerFrequency);
    m_tuning->setTuningFrequency(this, b.tuningFrequency);
    m_tuning->setDecodeMode(this, b.decodeMode);
    if (b.ax25BitRate)
        m_tuning->setAX25BitRate(this, *b.ax25BitRate);
    if (b.ax25Modulation)
        m_tuning->setAX25Modulation(this, *b.ax25Modulation);
}

void BookmarkManager::refill()
{
    if (!m_comboBox)
        return;
    m_comboBox->clear();
    for (const Bookmark& b : m_bookmarks)
        m_comboBox->addItem(itemText(b));
}
