#include "DropDownPanel.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

DropDownPanel::DropDownPanel(const QString& headerText, QWidget* parent) : QFrame(parent)
{
    // The type selector keeps the rounded border on this frame; the
    // controls inside keep their own look.
    setStyleSheet(QStringLiteral(
        "DropDownPanel { border: 1px solid palette(mid); border-radius: 5px; }"));

    m_header = new QToolButton(this);
    m_header->setText(headerText);
    m_header->setAutoRaise(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setFixedHeight(20);
    m_header->setFocusPolicy(Qt::NoFocus);
    QFont font = m_header->font();
    font.setBold(true);
    m_header->setFont(font);
    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_header, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    connect(m_header, &QWidget::customContextMenuRequested, this, &DropDownPanel::showHeaderMenu);

    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(4, 2, 4, 4);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_content);

    m_menu = new QMenu(this);
    updateArrow();
}

void DropDownPanel::setHeaderText(const QString& text)
{
    m_header->setText(text);
}

QString DropDownPanel::headerText() const
{
    return m_header->text();
}

void DropDownPanel::setHeaderHeight(int pixels)
{
    m_header->setFixedHeight(pixels);
}

void DropDownPanel::setHeaderFont(const QFont& font)
{
    m_header->setFont(font);
}

void DropDownPanel::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    m_content->setVisible(expanded);
    updateArrow();
    emit expandedChanged(expanded);
}

void DropDownPanel::updateArrow()
{
    m_header->setArrowType(m_expanded ? Qt::DownArrow : Qt::RightArrow);
}

void DropDownPanel::showHeaderMenu(const QPoint& pos)
{
    if (!m_headerMenu)
        return;
    m_menu->clear();
    QAction* toggle = m_menu->addAction(m_expanded ? tr("Collapse") : tr("Expand"));
    connect(toggle, &QAction::triggered, this, [this] { setExpanded(!m_expanded); });
    QAction* all = m_menu->addAction(tr("Expand all panels"));
    connect(all, &QAction::triggered, this, &DropDownPanel::expandAllPanels);
    // popup rather than exec: the menu must not run a nested event loop
    // inside the header's event handler.
    m_menu->popup(m_header->mapToGlobal(pos));
}

void DropDownPanel::expandAllPanels()
{
    QWidget* parent = parentWidget();
    if (!parent) {
        setExpanded(true);
        return;
    }
    const QList<DropDownPanel*> panels =
        parent->findChildren<DropDownPanel*>(Qt::FindDirectChildrenOnly);
    for (DropDownPanel* panel : panels)
        panel->setExpanded(true);
}
