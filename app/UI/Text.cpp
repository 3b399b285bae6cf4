/*
 * Creates labels and restyles existing ones through one function, so both get the same font, bound
 * colour, wrapping and selection.
 */
#include "app/UI/Text.hpp"

#include <QFont>
#include <QLabel>

namespace orvanta::ui {

void applyTextStyle(QLabel* label, const TextStyle& style) {
    label->setFont(systemFont(style.size, style.weight, style.design, style.tracking));
    Theme::bindText(label, style.color != nullptr ? *style.color : Theme::ink, style.opacity);
    label->setWordWrap(style.wraps);
    // Plain text keeps Qt from guessing at rich text, so characters such as < appear as written.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(style.selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                    : Qt::NoTextInteraction);
}

QLabel* makeText(const std::string& text, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    applyTextStyle(label, style);
    return label;
}

}  // namespace orvanta::ui
