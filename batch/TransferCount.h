#pragma once
// How many files of a batch run travel at once. Over a distant link each file waits for round
// trips, so more files at once carry more; on a near one more only add work. The count starts
// where the configuration says, grows while the files done per second grow with it, steps back
// when growing did not pay, and halves on a refusal, a time-out or a busy server, always within
// 1..bound. A count fixed by the user never moves.
#include <chrono>

namespace ov {

class TTransferCount {
public:
    TTransferCount(int start, int bound, bool fixed);

    int Current() const { return m_current; }
    int Bound() const { return m_bound; }
    bool Fixed() const { return m_fixed; }

    // One measuring window ended: files done in it, and its length.
    void Window(int files, double seconds);
    // Trouble on the link or at the server: a refused or timed-out connection, a busy answer.
    void Trouble();

    // Windows spent at a count before growing again after a step back or trouble.
    static constexpr int kHoldWindows = 4;
    // Growth must raise the rate by this share to be kept.
    static constexpr double kGain = 0.05;

private:
    int m_current;
    int m_bound;
    bool m_fixed;
    double m_lastRate = 0; // files per second of the last window
    int m_lastCount = 0;   // the count of that window
    int m_hold = 0;        // windows left before the next growth
};

} // namespace ov
