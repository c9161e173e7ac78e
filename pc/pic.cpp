#include "pc/pic.h"

#include "pc/io_bus.h"
#include "pc/pic_registers.h"

namespace pc {
namespace {

using namespace pic;

std::uint8_t bitOf(int line) { return static_cast<std::uint8_t>(1u << line); }

struct Chip : PortDevice {
    std::uint8_t irr = 0, isr = 0, imr = 0xFF, input = 0;
    bool readIsr = false;
    std::uint8_t vectorBase = 0;
    int initStep = 0;  // ICW2..ICW4 still expected after ICW1
    bool expectIcw4 = false;
    std::uint16_t commandPort = 0;

    void setInput(int line, bool level) {
        auto bit = bitOf(line);
        if (level && !(input & bit)) irr |= bit;
        input = level ? (input | bit) : static_cast<std::uint8_t>(input & ~bit);
    }

    // Highest-priority request that is unmasked and not blocked by a request
    // in service at the same or a higher priority.
    int deliverable() const {
        auto pending = static_cast<std::uint8_t>(irr & ~imr);
        if (pending == 0) return -1;  // the usual case, at every safe point
        for (int line = 0; line < LINES_PER_CHIP; ++line) {
            if (isr & bitOf(line)) return -1;
            if (pending & bitOf(line)) return line;
        }
        return -1;
    }

    void endOfInterrupt(std::uint8_t ocw2) {
        auto command = ocw2 & ocw2::COMMAND;
        if (command == ocw2::NON_SPECIFIC_EOI) {
            // The highest-priority level in service is the one being ended.
            for (int line = 0; line < LINES_PER_CHIP; ++line)
                if (isr & bitOf(line)) {
                    isr = static_cast<std::uint8_t>(isr & ~bitOf(line));
                    break;
                }
        } else if (command == ocw2::SPECIFIC_EOI) {
            isr = static_cast<std::uint8_t>(isr & ~bitOf(ocw2 & ocw2::LEVEL));
        }
    }

    std::uint8_t readPort(std::uint16_t port) override {
        if (port == commandPort) return readIsr ? isr : irr;
        return imr;
    }

    void writePort(std::uint16_t port, std::uint8_t v) override;
};

Chip master, slave;

void updateCascade() { master.setInput(CASCADE_IRQ, slave.deliverable() >= 0); }

void Chip::writePort(std::uint16_t port, std::uint8_t v) {
    if (port == commandPort) {
        switch (v & COMMAND_KIND) {
        case icw1::ICW1:
        case icw1::ICW1 | ocw3::OCW3:
            imr = 0;
            isr = irr = 0;
            readIsr = false;
            initStep = 2;
            expectIcw4 = v & icw1::IC4;
            break;
        case ocw3::OCW3:
            if (v & ocw3::RR) readIsr = v & ocw3::RIS;
            break;
        default: endOfInterrupt(v); break;
        }
    } else if (initStep == 2) {
        vectorBase = v & icw2::VECTOR_BASE;
        initStep = 3;
    } else if (initStep == 3) {  // ICW3: the cascade is wired as the PC has it
        initStep = expectIcw4 ? 4 : 0;
    } else if (initStep == 4) {
        initStep = 0;
    } else {
        imr = v;  // OCW1
    }
    updateCascade();
}

}  // namespace

void setIrqLine(int irq, bool level) {
    if (irq < 0 || irq >= IRQ_LINES) return;
    if (irq < LINES_PER_CHIP)
        master.setInput(irq, level);
    else
        slave.setInput(irq - LINES_PER_CHIP, level);
    updateCascade();
}

// The cascade input follows every change of the slave (its input, its
// registers, an acknowledge): it is up to date here.
int acknowledgeInterrupt() {
    int line = master.deliverable();
    if (line < 0) return -1;
    master.irr = static_cast<std::uint8_t>(master.irr & ~bitOf(line));
    master.isr = static_cast<std::uint8_t>(master.isr | bitOf(line));
    if (line != CASCADE_IRQ) return master.vectorBase + line;
    int s = slave.deliverable();
    if (s < 0) {
        s = 7;  // spurious request on the slave
    } else {
        slave.irr = static_cast<std::uint8_t>(slave.irr & ~bitOf(s));
        slave.isr = static_cast<std::uint8_t>(slave.isr | bitOf(s));
    }
    updateCascade();
    return slave.vectorBase + s;
}

PicRegisters masterPic() { return {master.irr, master.isr, master.imr}; }
PicRegisters slavePic() { return {slave.irr, slave.isr, slave.imr}; }

void resetPic() {
    master = Chip{};
    slave = Chip{};
    master.commandPort = MASTER_COMMAND;
    slave.commandPort = SLAVE_COMMAND;
    master.vectorBase = MASTER_VECTOR_BASE;
    slave.vectorBase = SLAVE_VECTOR_BASE;
    // As the BIOS leaves them: the timer, the keyboard, the cascade and the
    // diskette controller (IRQ 6) open.
    master.imr = static_cast<std::uint8_t>(~(bitOf(0) | bitOf(1) | bitOf(CASCADE_IRQ) | bitOf(6)));
    slave.imr = 0xFF;
    claimPorts(MASTER_COMMAND, 2, &master);
    claimPorts(SLAVE_COMMAND, 2, &slave);
}

}  // namespace pc
