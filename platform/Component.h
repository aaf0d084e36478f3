#pragma once

#include <atomic>
#include <string>
#include <vector>

// The base of every object that can be the Sender of an event.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A non-visual component: it has an owner that destroys it, a name and a
// general-purpose integer Tag that the component itself never touches.
//
// Ownership: a component created with an owner is destroyed by that owner, in
// the reverse order of creation; destroying it earlier detaches it from its
// owner. Components are created and destroyed on the window thread.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    const std::vector<TComponent*>& Components() const { return FComponents; }

    std::string Name;

    // Free for the component's user. Atomic because the window keeps counters
    // in it that its handlers read and write on the timer and input threads.
    std::atomic<int> Tag{0};

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
};
