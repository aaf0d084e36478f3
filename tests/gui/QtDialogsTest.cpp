#include "app/QtDialogs.h"

#include <gtest/gtest.h>

TEST(QtDialogsTest, FiltersBecomeQtNameFiltersThatListEveryFile) {
    EXPECT_EQ(
        NameFilters(QStringLiteral("Belmic sysex file|*.syx|Any File|*.*")),
        QStringList({QStringLiteral("Belmic sysex file (*.syx)"), QStringLiteral("Any File (*)")}));
    EXPECT_EQ(NameFilters(QStringLiteral("Dumps|*.syx;*.mid")),
              QStringList({QStringLiteral("Dumps (*.syx *.mid)")}));
}
