#pragma once

// Test helper: a chain of posted events that shows whether a long job of the user-interface thread
// lets waiting events run. Header only.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <functional>

// Posts an event to itself and, each time one is delivered, runs OnDelivery and posts the next.
class PostedEventChain : public QObject
{
public:
    explicit PostedEventChain(std::function<void()> OnDelivery) : onDelivery_(std::move(OnDelivery))
    {
        Post();
    }
    ~PostedEventChain() override { QCoreApplication::removePostedEvents(this); }

protected:
    void customEvent(QEvent* e) override
    {
        if (e->type() != kType)
            return;
        onDelivery_();
        Post();
    }

private:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 901);
    void Post() { QCoreApplication::postEvent(this, new QEvent(kType)); }
    std::function<void()> onDelivery_;
};
