#pragma once

// Waits on the window thread for something the input, timer or device threads
// (or a program beside the test) bring about, handling the window's events
// meanwhile: the one wait of the tests where Qt runs.

#include "tests/unit/WaitFor.h"

#include <QTest>
#include <chrono>

namespace velcadi::workflowtest {

// Handles the window's events until `Done` holds; false if it never does
// within `Bound`, which only keeps a broken test from hanging.
template <class TPredicate>
bool WaitForWindow(TPredicate Done,
                   std::chrono::milliseconds Bound = std::chrono::milliseconds(test::WaitLimit)) {
    return QTest::qWaitFor(Done, static_cast<int>(Bound.count()));
}

} // namespace velcadi::workflowtest
