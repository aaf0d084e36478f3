// Listing, selecting, opening and closing devices: the same rules for the
// output and the input port.

#include "MidiTestSupport.h"

#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace velcadi;
using miditest::Ports;

// Puts `ports` on the side of the table that the component lists.
template <class Port> mmtest::DeviceTable TableFor(std::vector<mmtest::EmulatedPort> ports) {
    // The side not filled stays empty, so a port that listed the wrong kind of device would find
    // none.
    mmtest::DeviceTable table;
    if constexpr (std::is_same_v<Port, TMidiOut>)
        table.outputs = std::move(ports);
    else
        table.inputs = std::move(ports);
    return table;
}

// Each test below runs once for TMidiOut and once for TMidiIn, so it may use only members that
// both have.
template <class Port> class PortSelection : public testing::Test {};

using PortTypes = testing::Types<TMidiOut, TMidiIn>;
TYPED_TEST_SUITE(PortSelection, PortTypes);

TYPED_TEST(PortSelection, WithNoDevicesEverySelectionIsIgnored) {
    mmtest::ScopedDeviceTable devices(TableFor<TypeParam>({}));
    TypeParam port(nullptr);
    EXPECT_EQ(port.NumDevs(), 0);
    port.SetPort(-1); // negative numbers pass the test
    for (const int value : {0, 1, 12})
        port.SetPort(value);
    // The -1 stored above is still there: with no devices even 0 lies past the end of the list.
    EXPECT_EQ(port.Port(), -1);
}

// Every port fails to open with its own words, which tell the device opened.
std::vector<mmtest::EmulatedPort> NamedFailures(int count) {
    auto ports = Ports(count);
    for (auto& port : ports) {
        port.openResult = MMSYSERR_ALLOCATED;
        port.openFailure = port.name;
    }
    return ports;
}

template <class Port> std::string OpenedDevice(Port& port) {
    port.SetUsing(true);
    const std::string words = port.OpenFailure();
    port.SetUsing(false);
    return words;
}

// Twelve rows at most: past that, the last row is the services' last device
// (the built-in one), and each row opens the device it lists.
TYPED_TEST(PortSelection, ListsAtMostTwelveDevicesTheLastOneLast) {
    for (const int count : {12, 13, 15}) {
        SCOPED_TRACE(count);
        mmtest::ScopedDeviceTable devices(TableFor<TypeParam>(NamedFailures(count)));
        TypeParam port(nullptr);
        ASSERT_EQ(port.NumDevs(), TypeParam::MaxDevices);
        EXPECT_EQ(port.TotalDevs(), count);
        for (int row = 0; row < port.NumDevs(); ++row) {
            const int device = row == 11 ? count - 1 : row;
            EXPECT_EQ(std::string(port.DeviceCaps()[static_cast<std::size_t>(row)].szPname),
                      "Port " + std::to_string(device));
            port.SetPort(row);
            EXPECT_EQ(OpenedDevice(port), "Port " + std::to_string(device));
        }
        port.SetPort(12);
        EXPECT_EQ(port.Port(), 11);
    }
}

// A device past the rows is reached by its number: it takes the last row.
TYPED_TEST(PortSelection, SetDeviceReachesEveryDevice) {
    mmtest::ScopedDeviceTable devices(TableFor<TypeParam>(NamedFailures(15)));
    TypeParam port(nullptr);
    for (const int device : {3, 13, 11, 14, 0}) {
        SCOPED_TRACE(device);
        port.SetDevice(static_cast<UINT>(device));
        EXPECT_EQ(port.Port(), std::min(device, 11));
        EXPECT_EQ(std::string(port.DeviceCaps()[static_cast<std::size_t>(port.Port())].szPname),
                  "Port " + std::to_string(device));
        EXPECT_EQ(OpenedDevice(port), "Port " + std::to_string(device));
    }
    port.SetDevice(15); // the services have no such device
    EXPECT_EQ(port.Port(), 0);
}

// A device taken into the last row while open there is opened in its place.
TYPED_TEST(PortSelection, SetDeviceOverTheOpenLastRowReopensOnTheNewDevice) {
    mmtest::ScopedDeviceTable devices(TableFor<TypeParam>(Ports(15)));
    TypeParam port(nullptr);
    port.SetPort(11);
    port.SetUsing(true);
    ASSERT_EQ(port.OpenResult(), MMSYSERR_NOERROR);
    port.SetDevice(12);
    EXPECT_EQ(port.CloseResult(), MMSYSERR_NOERROR); // device 14 was closed
    EXPECT_EQ(port.Port(), 11);
    EXPECT_STREQ(port.DeviceCaps()[11].szPname, "Port 12");
    EXPECT_TRUE(port.Using());
    EXPECT_EQ(port.OpenResult(), MMSYSERR_NOERROR);
}

TYPED_TEST(PortSelection, SelectingPastTheListChangesNothingClosedOrOpen) {
    mmtest::ScopedDeviceTable devices(TableFor<TypeParam>(Ports(2)));
    TypeParam port(nullptr);
    port.SetPort(1);
    port.SetPort(2);
    EXPECT_EQ(port.Port(), 1);
    port.SetUsing(true);
    // The same refused choice, now with device 1 open: it must neither close nor reopen it.
    port.SetPort(2);
    EXPECT_EQ(port.Port(), 1);
    EXPECT_TRUE(port.Using());
    EXPECT_EQ(port.OpenResult(), MMSYSERR_NOERROR);
    port.SetUsing(false);
    EXPECT_EQ(port.CloseResult(), MMSYSERR_NOERROR); // the device had stayed open
}

TYPED_TEST(PortSelection, ANegativePortIsStoredAndOpeningItFails) {
    mmtest::ScopedDeviceTable devices(TableFor<TypeParam>(Ports(2)));
    TypeParam port(nullptr);
    port.SetPort(-1);
    EXPECT_EQ(port.Port(), -1);
    // The bad number shows up only here, as an open error; Using turns true all the same.
    port.SetUsing(true);
    EXPECT_TRUE(port.Using());
    EXPECT_EQ(port.OpenResult(), MMSYSERR_BADDEVICEID);
}

// The code, and the system's words for it (midiGetOpenFailure), which an
// open that works clears.
TYPED_TEST(PortSelection, AFailedOpenKeepsItsCodeAndUsingBecomesTrue) {
    auto ports = Ports(2);
    ports[1].openResult = MMSYSERR_ALLOCATED;
    ports[1].openFailure = "Device or resource busy";
    mmtest::ScopedDeviceTable devices(TableFor<TypeParam>(ports));
    TypeParam port(nullptr);
    port.SetPort(1);
    port.SetUsing(true);
    EXPECT_TRUE(port.Using());
    EXPECT_EQ(port.OpenResult(), MMSYSERR_ALLOCATED);
    EXPECT_EQ(port.OpenFailure(), "Device or resource busy");
    EXPECT_EQ(midiGetOpenFailure(), "Device or resource busy");
    port.SetUsing(false);
    EXPECT_FALSE(port.Using());
    EXPECT_EQ(port.CloseResult(), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(port.OpenResult(), MMSYSERR_ALLOCATED); // a close leaves it alone
    port.SetPort(0);
    port.SetUsing(true);
    EXPECT_EQ(port.OpenResult(), MMSYSERR_NOERROR);
    EXPECT_EQ(port.OpenFailure(), "");
    EXPECT_EQ(midiGetOpenFailure(), "");
}

TYPED_TEST(PortSelection, ReselectingTheOpenPortReopensIt) {
    // Installed without a scope because the table is replaced halfway, while the port is open.
    mmtest::InstallDeviceTable(TableFor<TypeParam>(Ports(1)));
    TypeParam port(nullptr);
    port.SetUsing(true);
    ASSERT_EQ(port.OpenResult(), MMSYSERR_NOERROR);
    // The same device number now names a device that cannot be opened.
    auto busy = Ports(1);
    busy[0].openResult = MMSYSERR_ALLOCATED;
    mmtest::ScopedDeviceTable devices(TableFor<TypeParam>(busy));

    // Choosing the number already in use is not skipped. The two results tell the halves apart:
    // the close worked on the old device, and the open met the busy one.
    port.SetPort(0);
    EXPECT_EQ(port.CloseResult(), MMSYSERR_NOERROR); // the first device was closed
    EXPECT_EQ(port.OpenResult(), MMSYSERR_ALLOCATED);
    EXPECT_TRUE(port.Using());
}

TYPED_TEST(PortSelection, ADeviceWhoseQueryFailsIsListedWithNoName) {
    auto ports = Ports(3);
    // The failing device sits in the middle, so the test also shows that those after it keep their
    // index.
    ports[1].capsResult = MMSYSERR_NODRIVER;
    mmtest::ScopedDeviceTable devices(TableFor<TypeParam>(ports));
    TypeParam port(nullptr);
    // The failed entry still counts. Leaving it out would shift "Port 2" to index 1, and list
    // positions would no longer match device numbers.
    ASSERT_EQ(port.NumDevs(), 3);
    EXPECT_STREQ(port.DeviceCaps()[0].szPname, "Port 0");
    EXPECT_STREQ(port.DeviceCaps()[1].szPname, "");
    EXPECT_STREQ(port.DeviceCaps()[2].szPname, "Port 2");
}

} // namespace
