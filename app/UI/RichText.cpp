/*
 * Shows a text either in a label or in a math view, holding one of the two at a time. make builds
 * the widget and update recognises it by its type; both end in display, which swaps the child when
 * the text changes kind and then passes on content and style. A theme change runs display again
 * with the stored content.
 */
#include "app/UI/RichText.hpp"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "app/UI/MathWebView.hpp"
#include "app/UI/Text.hpp"
#include "core/MathText.hpp"

namespace orvanta::ui {

namespace {

// Not owned. It is read when a math view is created, so a handler set later does not reach views
// already built.
const KatexSchemeHandler* schemeHandler = nullptr;

class RichTextWidget final : public QWidget {
public:
    explicit RichTextWidget(QWidget* parent) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        appearance_ = Theme::appearanceChanged().connect([this](Appearance) { display(content_); });
    }

    void display(const RichText& content) {
        content_ = content;
        const bool math = RichText::showsMath(content.text);
        if (math && !math_) {
            delete label_;
            label_ = nullptr;
            // A new page has not been measured yet, so a height left from an earlier math view is
            // dropped.
            height_ = MathWebView::initialHeight;
            QPointer<RichTextWidget> self(this);
            math_ = MathWebView::make(
                [self](double height) {
                    // The QPointer turns null with the widget, so a height reported after that is
                    // ignored.
                    if (self) self->setMathHeight(height);
                },
                this, schemeHandler);
            math_->widget()->setFixedHeight(static_cast<int>(height_));
            layout_->addWidget(math_->widget());
        } else if (!math && label_ == nullptr) {
            if (math_) {
                // Fetched first, since math_ can no longer be asked for it after the reset.
                QWidget* view = math_->widget();
                math_.reset();
                delete view;
            }
            label_ = new QLabel(this);
            label_->setWordWrap(true);
            layout_->addWidget(label_);
        }
        if (label_ != nullptr) {
            label_->setText(QString::fromStdString(content.text));
            applyTextStyle(label_, {.size = content.size, .weight = content.weight, .color = content.color,
                                    .opacity = content.opacity, .wraps = true});
        } else {
            const bool dark = Theme::appearance() == Appearance::dark;
            math_->apply({content.text, content.size, content.weight, dark, content.opacity});
        }
        updateGeometry();
    }

    // A wrapped label's height depends on its width. The math view has a fixed height instead, and
    // -1 tells Qt that there is no such dependence.
    bool hasHeightForWidth() const override { return label_ != nullptr; }
    int heightForWidth(int width) const override { return label_ != nullptr ? label_->heightForWidth(width) : -1; }

private:
    void setMathHeight(double height) {
        if (height == height_ || !math_) return;
        height_ = height;
        math_->widget()->setFixedHeight(static_cast<int>(height));
        updateGeometry();
    }

    QVBoxLayout* layout_ = nullptr;
    QLabel* label_ = nullptr;
    std::unique_ptr<MathWebView> math_;
    double height_ = MathWebView::initialHeight;
    RichText content_;
    platform::Connection appearance_;
};

}  // namespace

bool RichText::showsMath(const std::string& text) { return MathStyle::containsMath(text); }

QWidget* RichText::make(QWidget* parent) const {
    auto* widget = new RichTextWidget(parent);
    widget->display(*this);
    return widget;
}

void RichText::update(QWidget* widget) const {
    // The cast gives null for a null pointer or a widget of another type, which is then left
    // alone.
    if (auto* rich = dynamic_cast<RichTextWidget*>(widget)) rich->display(*this);
}

void RichText::setSchemeHandler(const KatexSchemeHandler* handler) { schemeHandler = handler; }

}  // namespace orvanta::ui
