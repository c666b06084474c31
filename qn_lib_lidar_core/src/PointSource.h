#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "Base.h"
#include "Metadata.h"
#include "PointData.h"
#include "PointIterator.h"

namespace Quenlo {

// The caller's progress and cancel callback; owned by the caller, who keeps it alive while a
// source uses it.
class ProgressDelegate {
public:
    virtual ~ProgressDelegate() = default;

    virtual void reportProgress(double fraction, const char* message) = 0;
    virtual bool getCancelled() = 0;
    virtual void displayWarning(const char*) {}

    void setTotal(double total) {
        m_completed = 0;
        m_total = total;
    }
    void updateCompleted(double amount, const char* message);
    double getProgress() const { return m_completed / m_total; }
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    double m_completed = 0;
    double m_total = 0;
};

// Progress as a percentage on standard output. While any instance lives, SIGTERM, SIGINT, SIGHUP
// and SIGQUIT set a process-wide cancel flag (never cleared) instead of ending the process.
class PercentProgressDelegate : public ProgressDelegate {
public:
    PercentProgressDelegate();
    ~PercentProgressDelegate() override;

    void reportProgress(double fraction, const char* message) override;
    bool getCancelled() override;
    void setCancelled(bool cancelled) { m_cancelled = cancelled; }
    void displayWarning(const char* message) override;

private:
    int32_t m_lastStep = -1;
    const char* m_lastMessage = nullptr;
    bool m_cancelled = false;
};

// A point cloud: layout, count, coordinate system, bounds, quantisation and class names, and
// iterators over the points inside a box.
class PointSource : public Object {
public:
    // getNumPoints() when the count is not available.
    static constexpr int64_t kUnknownCount = std::numeric_limits<int64_t>::max();

    virtual const PointInfo& getPointInfo() const = 0;
    virtual int64_t getNumPoints() const = 0;
    virtual const char* getWKT() const = 0;
    virtual void loadMetadata(Metadata& metadata, bool flag) const = 0;
    virtual const Bounds& getBounds() const = 0;
    // Three values (X, Y, Z), or null.
    virtual const double* getScale() const = 0;
    virtual const double* getOffset() const = 0;
    virtual size_t getNumClassIdNames() const = 0;
    virtual const char* const* getClassIdNames() const = 0;
    virtual double getTotalWork(const Bounds& bounds, double fraction) const = 0;
    // A new iterator (count 1, the caller's) over the points inside `bounds`, thinned to
    // `fraction`, in the channel layout `layout`.
    virtual PointIterator* createIterator(const Bounds& bounds, double fraction,
                                          const PointInfo& layout,
                                          ProgressDelegate* delegate) const = 0;

    size_t getNumChannels() const { return getPointInfo().getNumChannels(); }
    bool hasChannel(const char* name) const { return getPointInfo().hasChannel(name); }
    const ChannelInfo& getChannel(size_t index) const { return getPointInfo().getChannel(index); }
    const ChannelInfo* getChannel(const char* name) const {
        return getPointInfo().getChannel(name);
    }

    // Fills `data` with an evenly spread sample of the points inside `bounds`; returns how many
    // of its samples are valid.
    size_t read(const Bounds& bounds, PointData& data, ProgressDelegate* delegate) const;
};

}  // namespace Quenlo
