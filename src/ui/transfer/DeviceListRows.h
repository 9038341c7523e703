#pragma once

#include <QImage>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/transfer/SupPeerRequests.h"

class TpProxyDevice;

// The rows and section headers that the send-to-device list and the device
// panel share: the account's own devices (section 0), the hotspot row
// (section 1) and the devices nearby (section 2). Only the width differs
// (275 in the list, 270 in the panel).
namespace DeviceListRows {

constexpr double kRowHeight = 45;
constexpr double kHeaderHeight = 24;

// The header of a section over "tr2_table_separate.png"; section 2 names
// the current Wi-Fi network.
kit::View* header(int section, double width);
// The text of section 2's header.
QString networkHeader(const std::string& ssid);
// Rows are taken from the table's reusable cells when it has one, so a
// list that reloads every second does not pile up cells; each shows the
// blue pattern while pressed or selected.
// The row that leads to the hotspot guide.
kit::TableViewCell* hotspotRow(kit::TableView& table, double width);
// A device row: the avatar (the default portrait when none), the name
// fitted into nameWidth, the arrow at the right.
kit::TableViewCell* deviceRow(kit::TableView& table, const QString& name, const QImage& avatar,
                              double nameWidth, double width);
// An empty row with the separator lines (an index beyond the list).
kit::TableViewCell* emptyRow(kit::TableView& table, double width);
// The row at path: the account's devices (none while unknown), the hotspot
// row, the devices nearby with their avatars.
kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path,
                               const std::optional<SupPeerList>& peers,
                               const std::vector<std::shared_ptr<TpProxyDevice>>& devices,
                               double width);

// The account's devices kept after the registry's answer: the peers when it
// answered 0 or 200, none otherwise.
std::optional<SupPeerList> keptPeerList(int result, const SupPeerList& peers);
// One tick of a list's refresh: every everyTicks-th tick asks the registry
// for the account's devices again while someone is signed in; every tick
// reloads the table.
void refreshTick(int& ticks, int everyTicks, SupPeerRequests& requests, kit::TableView* table);
// Where a tap on the account's device at row leads: the nearby device with
// its peer id (row in section 2) when there is one, else that row of
// section 0; nothing for a row outside the list.
std::optional<kit::IndexPath> ownDeviceTarget(
    int row, const std::optional<SupPeerList>& peers,
    const std::vector<std::shared_ptr<TpProxyDevice>>& devices);

// The notice both lists show for a moment ("提示" over the message, no
// buttons): the one in the slot goes first, and this one goes by itself
// after the time unless another took its place. The owner's delayed work
// is withdrawn with kit::cancelDelayed(owner), which must come before the
// slot goes.
void showNotice(std::shared_ptr<KSAlertView>& slot, const QString& message,
                KSAlertViewDelegate* delegate, std::chrono::milliseconds shownFor,
                const void* owner);

}  // namespace DeviceListRows
