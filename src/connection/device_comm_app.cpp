/*
 * Owns the one link to the device: Open creates it, Execute runs commands on it, and Close or the
 * destructor tears it down. All of them take connectionLock, which is recursive because a
 * CommandScope already holds it when it calls Execute. The cause of a port failure is copied out
 * of the link before Close drops it, so it can be asked for later.
 */
#include "connection/device_comm_app.h"

#include <new>

#include "link/hid/corvale_identity.h"
#include "connection/notification_relay.h"
#include "base/result_codes.h"

namespace corvale {

namespace {

bool OpenPort(ReportLink& link, std::uint16_t productId) {
    return link.port.Open(kCorvaleVendorId, productId, kReportDataLength, kReportDataLength, 0) != nullptr;
}

}  // namespace

void CDeviceCommApp::KeepPortFailure(const HidSystemError& failure) {
    // An unknown failure does not overwrite a known one kept earlier.
    if (failure.Known()) portFailure_ = failure;
}

HidSystemError CDeviceCommApp::LastPortFailure() {
    std::lock_guard<std::recursive_mutex> lock(connectionLock);
    if (link) {
        HidSystemError failure = link->PortFailure();
        if (failure.Known()) return failure;
    }
    return portFailure_;
}

CDeviceCommApp::~CDeviceCommApp() {
    {
        std::lock_guard<std::recursive_mutex> lock(connectionLock);
        if (link) {
            link->Teardown();
            link.reset();
        }
        isOpen.store(0);
    }
    isReady.store(0);
}

bool CDeviceCommApp::Open(int mode) {
    std::lock_guard<std::recursive_mutex> lock(connectionLock);
    if (link) return false;

    std::unique_ptr<ReportLink> opened;
    try {
        opened = std::make_unique<ReportLink>(backend_, clock_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set before StartReceiving, so the receive thread finds the callback in place from its first
    // notification.
    opened->notifyCallback.store(&RelayNotification);

    opened->inputReportLength = kReportDataLength;
    opened->outputReportLength = kReportDataLength;
    // The mode's product IDs in the table's order: the first that opens is used.
    bool portOpen = false;
    for (const CorvaleProduct& product : kCorvaleProducts) {
        if (product.mode == mode && OpenPort(*opened, product.productId)) {
            portOpen = true;
            break;
        }
    }
    if (!portOpen) KeepPortFailure(opened->port.openError.system);
    // A port that opened but has no receive thread counts as a failed open. `link` is still null
    // then, so Open can be tried again.
    if (!portOpen || !opened->StartReceiving()) {
        opened->Teardown();
        return false;
    }
    portFailure_ = {};
    link = std::move(opened);
    isOpen.store(1);
    return true;
}

int CDeviceCommApp::Close() {
    std::lock_guard<std::recursive_mutex> lock(connectionLock);
    if (isOpen.load() != 1) return kOk;
    if (link) {
        link->Teardown();
        // Read after Teardown, to include a failure up to that point, and before the reset
        // destroys the link that holds it.
        KeepPortFailure(link->PortFailure());
        link.reset();
    }
    isOpen.store(0);
    return kOk;
}

int CDeviceCommApp::Execute(int commandId) {
    std::lock_guard<std::recursive_mutex> lock(connectionLock);
    if (!link) return kNoLink;
    // Taken after connectionLock; code that needs both must keep this order to avoid a deadlock.
    std::lock_guard<std::mutex> linkGuard(link->linkLock);
    const int result = RunCommandNumber(*link, &params, commandId);
    // Copied whatever the result, so a failed command's status reaches the caller too.
    lastStatus = link->lastStatus;
    lastStatusDetail = link->lastStatusDetail;
    return result;
}

}  // namespace corvale
