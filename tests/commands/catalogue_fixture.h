#pragma once

#include <cstring>
#include <utility>

#include "commands/command_params.h"
#include "tests/commands/exchange_wire.h"
#include "tests/connection/device_comm_app_fixture.h"

// A connection open on the virtual Corvale, for running commands of the catalogue.
namespace corvale::test_support {

class CatalogueTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        corvale = &OpenCorvale();
        bus.ClearTrace();
    }
    void Faults(std::vector<virt::FaultRule> rules) {
        virt::FaultPlan plan;
        for (virt::FaultRule& rule : rules) plan.Add(std::move(rule));
        corvale->SetFaultPlan(plan);
    }
    // Runs a command and hands back what crossed the bus for it.
    int Run(Command command, WireMessages* wire = nullptr) {
        bus.ClearTrace();
        const int result = app.Execute(command);
        if (wire) *wire = MessagesOf(bus.Trace());
        return result;
    }
    Bytes Block() const { return Bytes(app.params.bytes, app.params.bytes + sizeof app.params.bytes); }

    virt::VirtualCorvale* corvale = nullptr;
};

}  // namespace corvale::test_support
