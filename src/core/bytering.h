#pragma once

#include <QtGlobal>
#include <array>
#include <cstddef>

// A byte ring with positions 0 to Top (Top + 1 slots): a write position
// advanced by the producer, a read position advanced by the consumer, both
// returning to 0 after Top. Equal positions mean empty, so it holds at most
// Top bytes. Producers only put what fits (freeSpace()); nothing is ever
// overwritten.
template <int Top> class ByteRing {
public:
    static constexpr int TopPosition = Top;
    static constexpr int Capacity = Top; // bytes it can hold at once

    bool isEmpty() const { return m_write == m_read; }
    int used() const {
        return static_cast<int>(m_write >= m_read ? m_write - m_read : m_write + Slots - m_read);
    }
    int freeSpace() const { return Capacity - used(); }

    // Stores one byte; false (nothing stored) when the ring is full.
    bool put(char byte) {
        if (freeSpace() <= 0)
            return false;
        m_data[m_write] = byte;
        m_write = m_write + 1 == Slots ? 0 : m_write + 1;
        return true;
    }
    // Stores as many bytes as fit; returns how many were stored.
    int put(const char* bytes, int count) {
        int n = 0;
        while (n < count && put(bytes[n]))
            ++n;
        return n;
    }
    // Takes the byte at the read position; the ring must not be empty.
    char take() {
        const char byte = m_data[m_read];
        m_read = m_read + 1 == Slots ? 0 : m_read + 1;
        return byte;
    }

    qint32 writePosition() const { return static_cast<qint32>(m_write); }
    qint32 readPosition() const { return static_cast<qint32>(m_read); }
    // Empties the ring with both positions at pos (0 to Top).
    void restartAt(qint32 pos) { m_write = m_read = static_cast<std::size_t>(pos) % Slots; }

private:
    static constexpr std::size_t Slots = static_cast<std::size_t>(Top) + 1;
    std::size_t m_write = 0;
    std::size_t m_read = 0;
    std::array<char, Slots> m_data{};
};
