#pragma once

// Waits on the window thread for something the input, timer or device threads
// bring about, handling the window's events meanwhile.

#include "tests/unit/WaitFor.h"

#include <QCoreApplication>

namespace velcadi::workflowtest {

// Handles the window's events until `Done` holds; false if it never does
// within test::WaitLimit, which only keeps a broken test from hanging.
template <class TPredicate> bool WaitForWindow(TPredicate Done) {
    return test::WaitFor([&] {
        QCoreApplication::processEvents();
        return Done();
    });
}

} // namespace velcadi::workflowtest
