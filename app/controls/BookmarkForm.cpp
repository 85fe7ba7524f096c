#include "BookmarkForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "BookmarkManager.h"

namespace {

QString megahertz(uint32_t hz)
{
    return QStringLiteral("%1.%2 MHz")
        .arg(hz / 1000000u)
        .arg(hz % 1000000u, 6, 10, QLatin1Char('0'));
}

QLineEdit* readOnlyLine(const QString& text, QWidget* parent)
{
    auto* line = new QLineEdit(text, parent);
    line->setReadOnly(true);
    line->setFocusPolicy(Qt::NoFocus);
    return line;
}

} // namespace

BookmarkForm::BookmarkForm(BookmarkManager* manager, const Bookmark& bookmark, QWidget* parent)
    : QDialog(parent), m_manager(manager), m_bookmark(bookmark)
{
    setWindowTitle(tr("Add Bookmark"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* form = new QFormLayout;
    m_name = new QLineEdit(
        bookmark.name.isEmpty() ? megahertz(bookmark.tuningFrequency) : bookmark.name, this);
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Tuning frequency:"), readOnlyLine(megahertz(bookmark.tuningFrequency), this));
    form->addRow(tr("Centre frequency:"), readOnlyLine(megahertz(bookmark.centerFrequency), this));
    form->addRow(tr("Decode mode:"), readOnlyLine(decodeModeName(bookmark.decodeMode), this));
    if (bookmark.ax25BitRate) {
        form->addRow(tr("AX.25 bit rate:"),
                     readOnlyLine(QStringLiteral("%1 bit/s").arg(*bookmark.ax25BitRate), this));
    }
    if (bookmark.ax25Modulation)
        form->addRow(tr("AX.25 modulation:"), readOnlyLine(*bookmark.ax25Modulation, this));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* add = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    add->setDefault(true);
    connect(add, &QPushButton::clicked, this, &BookmarkForm::addBookmark);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    m_name->selectAll();
    m_name->setFocus();
}

void BookmarkForm::addBookmark()
{
    QString name = m_name->text();
    for (QChar& c : name) {
        if (c == u'|' || c == u'\r' || c == u'\n')
            c = u' ';
    }
    name = name.trimmed();
    Bookmark bookmark = m_bookmark;
    bookmark.name = name.isEmpty() ? megahertz(bookmark.tuningFrequency) : name;
    if (m_manager)
        m_manager->addBookmark(bookmark);
    accept();
}
