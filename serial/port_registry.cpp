/*
 * Opens and closes serial ports and keeps track of those open. openPort allocates the record and
 * rings, looks up the port's base, IRQ and vector, tests for a UART, saves its state, claims a
 * registry entry and an interrupt entry point, and then activates it; a failure on the way frees
 * what was taken. closePort undoes this in turn, and portExitCleanup closes what is still open at
 * program end. initPortRegistry must run before the first open, as it fills the resource tables
 * and registers that clean-up.
 */
#include "serial/port_registry.h"

#include "pc/bios.h"
#include "pc/com_ports.h"
#include "pc/heap.h"
#include "pc/io_bus.h"
#include "pc/memory.h"
#include "pc/pic_registers.h"
#include "pc/program_end.h"
#include "pc/uart_registers.h"
#include "serial/port_operations.h"
#include "serial/uart_driver.h"

namespace serial {

std::array<PortHandle, registryEntries> portRegistry{};
std::array<bool, irqSlots> irqSlotUsed{};
std::array<std::uint16_t, 8> comBase{};
std::array<std::uint8_t, 8> comIrq{};
std::array<std::uint8_t, 8> comVector{};
// Decides at each open where COM3 and COM4 are looked for.
Com34Mode com34Mode = com34ByMachine;

namespace {

namespace uart = pc::uart;
namespace pic = pc::pic;

// The range is half open: base itself counts, base + LINES_PER_CHIP does not.
bool onController(std::uint8_t vector, std::uint8_t base) {
    return vector >= base && vector < base + pic::LINES_PER_CHIP;
}

// An IRQ line the two controllers have, and a vector one of them delivers on:
// anything else would leave the port waiting for interrupts that never come.
bool interruptExists(std::uint8_t irq, std::uint8_t vector) {
    return irq < pic::IRQ_LINES &&
           (onController(vector, pic::MASTER_VECTOR_BASE) || onController(vector, pic::SLAVE_VECTOR_BASE));
}

// The abortCheck a port starts with, so that callers need not test for null.
bool alwaysFalse() { return false; }

bool useAlternativeRow() {
    if (com34Mode == com34Alternative) return true;
    if (com34Mode == com34ByMachine && isPs2Class()) return true;
    return false;
}

}  // namespace

// Both ends count as inside.
bool inRange(std::uint16_t v, std::uint16_t lo, std::uint16_t hi) { return lo <= v && v <= hi; }

// The sizes must be those given at allocation, since the heap is told them again. Null ring
// pointers are skipped, so a half-built port can be freed too.
void freePortMemory(PortHandle& h, std::uint16_t rxSize, std::uint16_t txSize) {
    if (!h) return;
    void* rx = h->rxStart;
    void* tx = h->txStart;
    freeChecked(rx, rxSize);
    freeChecked(tx, txSize);
    void* record = h;
    freeChecked(record, sizeof(PortRecord));
    h = nullptr;
}

bool allocChecked(void*& p, std::uint16_t size) {
    p = pc::heapAlloc(size);
    return p != nullptr;
}

void freeChecked(void*& p, std::uint16_t size) {
    if (p) pc::heapFree(p, size);
    p = nullptr;
}

// Tells whether the machine takes the alternative COM3 and COM4 row. The ROM's model byte rules
// out some machines at once; the rest are asked for the BIOS configuration table, which holds the
// model at offset 2 and the submodel at 3.
bool isPs2Class() {
    if (pc::peekByte(0xF000, 0xFFFE) > 0xFC) return false;
    pc::Registers r;
    r.ax = 0xC000;
    pc::int15(r);
    // Carry set or a null address means the BIOS gave no table to read.
    if ((r.es == 0 && r.bx == 0) || r.carry) return false;
    auto model = pc::peekByte(r.es, static_cast<std::uint16_t>(r.bx + 2));
    auto submodel = pc::peekByte(r.es, static_cast<std::uint16_t>(r.bx + 3));
    if (submodel & 0x80) return false;
    // Model 0xF8 passes by itself; model 0xFC needs a submodel from 4 to 0x7F, so 0xFC with 1
    // fails.
    if (model < 0xFC) return true;
    if (model == 0xFC) return submodel > 3;
    return false;
}

namespace {

// The record, every field of it 0, false or null, and both rings; false,
// with nothing kept, when the heap cannot give them.
bool allocatePort(PortHandle& handle, std::uint16_t rxSize, std::uint16_t txSize) {
    void* record = nullptr;
    if (!allocChecked(record, sizeof(PortRecord))) return false;
    // Value-initialising sets both ring pointers to null, which the failure path below depends on.
    handle = new (record) PortRecord{};
    void* rx = nullptr;
    void* tx = nullptr;
    bool ok = allocChecked(rx, rxSize);
    handle->rxStart = static_cast<std::uint8_t*>(rx);
    if (ok) {
        ok = allocChecked(tx, txSize);
        handle->txStart = static_cast<std::uint8_t*>(tx);
    }
    // Also nulls the handle, so the caller is left with no half-made port.
    if (!ok) freePortMemory(handle, rxSize, txSize);
    return ok;
}

// COM3 and COM4 take their resources from the row com34Mode chooses.
void chooseCom34Row(std::uint8_t comIndex) {
    if (comIndex != 2 && comIndex != 3) return;
    bool alternative = useAlternativeRow();
    // Any other mode leaves the tables alone, so values from setComDefaults hold. In the three
    // named modes the row overwrites them at each open of COM3 or COM4.
    if (!alternative && com34Mode != com34Standard && com34Mode != com34ByMachine) return;
    const auto& row = alternative ? ps2Com34[comIndex - 2] : pc::comPorts[comIndex];
    comBase[comIndex] = row.base;
    comIrq[comIndex] = row.irq;
    comVector[comIndex] = row.vector;
}

// The lowest free registry entry and, for it, the lowest free interrupt
// entry point; false when either is all taken.
bool claimSlots(PortHandle handle) {
    std::size_t entry = 0;
    while (entry < registryEntries && portRegistry[entry]) ++entry;
    std::size_t slot = 0;
    while (slot < irqSlots && irqSlotUsed[slot]) ++slot;
    // Both searches finish before anything is marked, so a failure leaves nothing to undo.
    if (entry == registryEntries || slot == irqSlots) return false;
    irqSlotUsed[slot] = true;
    // Stored from 1, so the zero of a fresh record names no slot; users subtract 1 again.
    handle->irqSlot = static_cast<std::uint8_t>(slot + 1);
    handle->registrySlot = static_cast<std::uint8_t>(entry + 1);
    portRegistry[entry] = handle;
    return true;
}

// Empty rings over the buffers, and what an open port starts with besides
// the zeros it was made with.
void setUpRings(PortRecord& h, std::uint16_t rxSize, std::uint16_t txSize) {
    h.xonChar = defaultXon;
    h.xoffChar = defaultXoff;
    h.rxSize = rxSize;
    h.rxWrite = h.rxRead = h.rxStart;
    // One past the last byte: a pointer that reaches it wraps to the start.
    h.rxEnd = h.rxStart + rxSize;
    h.txSize = txSize;
    h.txWrite = h.txRead = h.txStart;
    h.txEnd = h.txStart + txSize;
    h.options = defaultPortOptions;
    h.txIdle = true;
    h.bufferedOutput = true;
    // Called through the record, so portExitCleanup closes a port by whatever routine it carries.
    h.closeProc = closePort;
    h.abortCheck = alwaysFalse;
}

}  // namespace

void openPort(PortHandle& handle, std::uint8_t comIndex, std::uint16_t rxSize, std::uint16_t txSize) {
    comResult = 0;
    handle = nullptr;
    // The floor of 10 matches the lowest flow control mark, so a ring of any accepted size can
    // have valid marks.
    if (!inRange(rxSize, 10, 65521) || !inRange(txSize, 10, 65521)) {
        comResult = errBadSize;
        return;
    }
    // COM1..COM8 only: a configuration naming another port finds no UART.
    if (comIndex >= comBase.size()) {
        comResult = errNoUart;
        return;
    }
    if (!allocatePort(handle, rxSize, txSize)) {
        comResult = errNoMemory;
        return;
    }
    // Must come before the tables are read, as it may rewrite this port's entries.
    chooseCom34Row(comIndex);
    auto& h = *handle;
    h.base = comBase[comIndex];
    h.vector = comVector[comIndex];
    h.comIndex = comIndex;
    // Tested left to right, so a port with an impossible interrupt is refused before its addresses
    // are probed.
    if (!interruptExists(comIrq[comIndex], h.vector) || !uartLooksPresent(h.base) || !uartIerTest(h.base)) {
        comResult = errNoUart;
        freePortMemory(handle, rxSize, txSize);
        return;
    }
    // Taken before the port is activated, because closePort writes it back or takes the old vector
    // from it.
    saveUartStateAt(h.base, h.savedState);
    if (!claimSlots(handle)) {
        comResult = errNoSlot;
        freePortMemory(handle, rxSize, txSize);
        return;
    }
    setUpRings(h, rxSize, txSize);

    h.is8250B = detectUart(h.base, false) == uart8250B;
    std::int32_t baud;
    std::uint8_t parity, dataBits, stopBits;
    getLineParams(handle, baud, parity, dataBits, stopBits, true);
    h.lcrShadow = 0;
    bool dtr, rts;
    // The two answers are dropped; getModemControl is wanted for loading mcrShadow from the UART.
    portOps.getModemControl(handle, dtr, rts);
    h.irq = comIrq[comIndex];
    deactivatePort(handle, false);
    activatePort(handle, true);
    // Clears any result the steps above left behind, since the open has succeeded.
    comResult = 0;
}

void closePort(PortHandle& handle) {
    comResult = 0;
    if (!handle) return;
    auto& h = *handle;
    deactivatePort(handle, false);
    // Restoring puts back the saved state as a whole. Otherwise the old vector returns and OUT2
    // goes off, so the UART no longer drives the interrupt line.
    if (h.options & optRestoreUart) {
        restoreUartStateAt(h.base, h.savedState);
    } else {
        pc::setVector(h.vector, h.savedState.vector);
        h.mcrShadow = static_cast<std::uint8_t>(h.mcrShadow & ~uart::mcr::OUT2);
        pc::outPort(static_cast<std::uint16_t>(h.base + uart::MCR), h.mcrShadow);
    }
    // Comes after the restore on purpose of order: with both options set, as in the defaults, MCR
    // ends at 0 whatever was saved.
    if (h.options & optDropLinesOnClose) pc::outPort(static_cast<std::uint16_t>(h.base + uart::MCR), 0);
    // Reading these registers clears interrupt causes still pending in the UART.
    for (auto r : {uart::LSR, uart::MSR, uart::RBR, uart::IIR}) pc::inPort(static_cast<std::uint16_t>(h.base + r));
    irqSlotUsed[h.irqSlot - 1] = false;
    // Copied out because h refers to the record that the next call frees.
    auto entry = h.registrySlot;
    freePortMemory(handle, h.rxSize, h.txSize);
    portRegistry[entry - 1] = nullptr;
}

// Zero stands for no change, so an IRQ of 0 cannot be set here. Ports already open keep the base
// and vector they were opened with.
void setComDefaults(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
    comResult = 0;
    if (comIndex >= comBase.size()) return;
    if (base) comBase[comIndex] = base;
    if (irq) comIrq[comIndex] = irq;
    if (vector) comVector[comIndex] = vector;
}

void portExitCleanup() {
    // By reference, so closing nulls the registry entry itself.
    for (auto& entry : portRegistry)
        if (entry) entry->closeProc(entry);
}

void initPortRegistry() {
    portRegistry.fill(nullptr);
    irqSlotUsed.fill(false);
    for (std::size_t i = 0; i < comBase.size(); ++i) {
        comBase[i] = pc::comPorts[i].base;
        comIrq[i] = pc::comPorts[i].irq;
        comVector[i] = pc::comPorts[i].vector;
    }
    com34Mode = com34ByMachine;
    pc::addExitProc(portExitCleanup);
}

}  // namespace serial
