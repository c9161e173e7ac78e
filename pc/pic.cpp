#include "pc/pic.h"

#include "pc/io_bus.h"

namespace pc {
namespace {

struct Chip : PortDevice {
    std::uint8_t irr = 0, isr = 0, imr = 0xFF, input = 0;
    bool readIsr = false;
    std::uint8_t vectorBase = 0;
    int initStep = 0;  // ICW2..ICW4 still expected after ICW1
    bool expectIcw4 = false;
    std::uint16_t basePort = 0;

    void setInput(int line, bool level) {
        auto bit = static_cast<std::uint8_t>(1u << line);
        if (level && !(input & bit)) irr |= bit;
        input = level ? (input | bit) : (input & ~bit);
    }

    // Highest-priority request that is unmasked and not blocked by a request
    // in service at the same or a higher priority.
    int deliverable() const {
        auto pending = static_cast<std::uint8_t>(irr & ~imr);
        if (pending == 0) return -1;  // the usual case, at every safe point
        for (int line = 0; line < 8; ++line) {
            auto bit = 1u << line;
            if (isr & bit) return -1;
            if (pending & bit) return line;
        }
        return -1;
    }

    std::uint8_t readPort(std::uint16_t port) override {
        if (port == basePort) return readIsr ? isr : irr;
        return imr;
    }

    void writePort(std::uint16_t port, std::uint8_t v) override;
};

Chip master, slave;

void updateCascade() { master.setInput(2, slave.deliverable() >= 0); }

void Chip::writePort(std::uint16_t port, std::uint8_t v) {
    if (port == basePort) {
        if (v & 0x10) {  // ICW1
            imr = 0;
            isr = irr = 0;
            readIsr = false;
            initStep = 2;
            expectIcw4 = v & 0x01;
        } else if ((v & 0x18) == 0x08) {  // OCW3
            if (v & 0x02) readIsr = v & 0x01;
        } else if ((v & 0x18) == 0x00) {  // OCW2
            auto cmd = v & 0xE0;
            if (cmd == 0x20) {  // non-specific EOI: highest in-service bit
                for (int line = 0; line < 8; ++line)
                    if (isr & (1u << line)) {
                        isr = static_cast<std::uint8_t>(isr & ~(1u << line));
                        break;
                    }
            } else if (cmd == 0x60) {  // specific EOI
                isr = static_cast<std::uint8_t>(isr & ~(1u << (v & 7)));
            }
        }
    } else if (initStep == 2) {
        vectorBase = v & 0xF8;
        initStep = 3;
    } else if (initStep == 3) {
        initStep = expectIcw4 ? 4 : 0;
    } else if (initStep == 4) {
        initStep = 0;
    } else {
        imr = v;
    }
    updateCascade();
}

}  // namespace

void setIrqLine(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq < 8)
        master.setInput(irq, level);
    else
        slave.setInput(irq - 8, level);
    updateCascade();
}

int acknowledgeInterrupt() {
    updateCascade();
    int line = master.deliverable();
    if (line < 0) return -1;
    master.irr = static_cast<std::uint8_t>(master.irr & ~(1u << line));
    master.isr = static_cast<std::uint8_t>(master.isr | (1u << line));
    if (line != 2) return master.vectorBase + line;
    int s = slave.deliverable();
    if (s < 0) s = 7;  // spurious request on the slave
    else {
        slave.irr = static_cast<std::uint8_t>(slave.irr & ~(1u << s));
        slave.isr = static_cast<std::uint8_t>(slave.isr | (1u << s));
    }
    updateCascade();
    return slave.vectorBase + s;
}

PicRegisters masterPic() { return {master.irr, master.isr, master.imr}; }
PicRegisters slavePic() { return {slave.irr, slave.isr, slave.imr}; }

void resetPic() {
    master = Chip{};
    slave = Chip{};
    master.basePort = 0x20;
    slave.basePort = 0xA0;
    master.vectorBase = 0x08;
    slave.vectorBase = 0x70;
    // As the BIOS leaves them: timer, keyboard and the cascade open.
    master.imr = 0xB8;
    slave.imr = 0xFF;
    claimPorts(0x20, 2, &master);
    claimPorts(0xA0, 2, &slave);
}

}  // namespace pc
