#include "runner_serve.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "bridge_wire.h"
#include "current_runner.h"
#include "device_server.h"
#include "fd_io.h"
#include "messages.h"
#include "winsim.h"

namespace windows_side {

const char kNotStarted[] = "the Windows runner did not start";

namespace {

thread_local int t_runner = 0;

class RunnerSession {
public:
    RunnerSession(int index, Process proc, Shared* shared, const Events& events, RunnerErrors* errors)
        : m_index(index), m_proc(proc), m_shared(shared), m_events(events), m_errors(errors) {}

    void Run() {
        for (;;) {
            std::vector<std::uint8_t> body;
            std::string printed;
            if (!ReadMessage(m_proc.fromRunner, &body, m_said ? nullptr : &printed)) {
                if (!m_said) m_errors->Printed(printed + TextLeft(m_proc.fromRunner));
                Fail(m_said ? "the Windows runner ended before it had made every call" : kNotStarted);
                break;
            }
            bridge::Reader r(std::move(body));
            if (Handle(r) == Next::Stop) return;
        }
        Close();
    }

private:
    // Stop: the session is over and the pipes are closed.
    enum class Next { Read, Stop };

    Next Handle(bridge::Reader& r) {
        switch (r.Type()) {
        case bridge::Msg::Hello:
            return OnHello(r);
        case bridge::Msg::Call:
            return OnCall(r);
        case bridge::Msg::Result:
        case bridge::Msg::Results:
            return OnResult(r);
        case bridge::Msg::Explain:
            return Report(r, bridge::ExplainMessage(), [&](const bridge::ExplainMessage& m) {
                if (m_events.explain) m_events.explain(m_index, m.listed, m.text);
            });
        case bridge::Msg::Output:
            return Report(r, bridge::OutputMessage(), [&](const bridge::OutputMessage& m) {
                if (m_events.output) m_events.output(m_index, m.text);
            });
        case bridge::Msg::Trace:
            return Report(r, bridge::TraceMessage(), [&](const bridge::TraceMessage& m) {
                if (m_events.trace) m_events.trace(m_index, m.text);
            });
        case bridge::Msg::Lock:
            return Report(r, bridge::LockMessage(), [&](const bridge::LockRecord& m) {
                if (m_events.lock) m_events.lock(m_index, m);
            });
        case bridge::Msg::Done:
            return OnDone(r);
        case bridge::Msg::Fatal:
            return OnFatal(r);
        default:
            Fail("the Windows runner sent a message gandrel-sim does not know");
            return Next::Read;
        }
    }

    void Fail(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (m_shared->error.empty()) m_shared->error = text;
        ++m_shared->hellos;  // never leave the others waiting for this one
        m_shared->changed.notify_all();
    }

    void Close() {
        close(m_proc.toRunner);
        close(m_proc.fromRunner);
    }

    // A message not read exactly to its end is not the one it claims to be: the run ends.
    Next Refuse(const std::string& refusal) {
        Fail("gandrel-sim refused " + refusal);
        Close();
        return Next::Stop;
    }

    // A message that only reports: decoded, then told under the run's lock.
    template <class Message, class Tell>
    Next Report(bridge::Reader& r, Message message, const Tell& tell) {
        std::string refusal;
        if (!bridge::Decode(r, &message, &refusal)) return Refuse(refusal);
        std::lock_guard<std::mutex> guard(m_shared->lock);
        tell(message);
        return Next::Read;
    }

    Next OnHello(bridge::Reader& r) {
        bridge::HelloMessage hello;
        std::string refusal;
        if (!bridge::DecodeHello(r, &hello, &refusal)) return Refuse(refusal);
        m_errors->Started();
        std::unique_lock<std::mutex> guard(m_shared->lock);
        ++m_shared->hellos;
        m_said = true;
        m_shared->changed.notify_all();
        // Every runner starts its calls at once, so that runners meet on the same keys.
        m_shared->changed.wait(guard, [&] { return m_shared->hellos >= m_shared->runners; });
        guard.unlock();
        m_clockAtLast = winsim::ClockMs();
        const std::vector<std::uint8_t> go = bridge::Encode(bridge::GoMessage()).Frame();
        WriteAll(m_proc.toRunner, go.data(), go.size());
        return Next::Read;
    }

    Next OnCall(bridge::Reader& r) {
        std::vector<std::uint8_t> reply;
        std::string refusal;
        // The runner waits for a reply it will not get: end the run.
        if (!m_server.Serve(r, &reply, &refusal)) return Refuse(refusal);
        WriteAll(m_proc.toRunner, reply.data(), reply.size());
        return Next::Read;
    }

    Next OnResult(bridge::Reader& r) {
        std::uint32_t call = 0;
        std::map<int, std::uint64_t> answers;
        std::string after;
        std::string refusal;
        if (r.Type() == bridge::Msg::Result) {
            bridge::ResultMessage m;
            if (!bridge::Decode(r, &m, &refusal)) return Refuse(refusal);
            call = m.call;
            ++answers[m.result];
            after = m.after;
        } else {
            bridge::ResultsMessage m;
            if (!bridge::Decode(r, &m, &refusal)) return Refuse(refusal);
            call = m.call;
            for (const bridge::Answer& a : m.answers) answers[a.answer] += a.count;
            after = m.after;
        }
        // The runner's waits are its Sleep calls, served on this machine's clock.
        const std::uint64_t now = winsim::ClockMs();
        const std::uint64_t waited = now - m_clockAtLast;
        m_clockAtLast = now;
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (m_events.result) m_events.result(m_index, call, answers, after, waited);
        return Next::Read;
    }

    Next OnDone(bridge::Reader& r) {
        bridge::DoneMessage m;
        std::string refusal;
        if (!bridge::Decode(r, &m, &refusal)) return Refuse(refusal);
        {
            std::lock_guard<std::mutex> guard(m_shared->lock);
            if (m_events.done) m_events.done(m_index, m.probeExitCode);
        }
        if (m.openHandles != 0 || m_server.OpenTokens() != 0 || m_server.PendingTransfers() != 0)
            Fail("the DLL left " + std::to_string(m_server.OpenTokens()) + " device objects open and " +
                 std::to_string(m_server.PendingTransfers()) + " transfers pending");
        if (!m_said) Fail("the Windows runner finished without starting");
        Close();
        return Next::Stop;
    }

    Next OnFatal(bridge::Reader& r) {
        bridge::FatalMessage m;
        std::string refusal;
        if (!bridge::Decode(r, &m, &refusal)) return Refuse(refusal);
        if (m.alone != bridge::AloneReason::None) {
            std::lock_guard<std::mutex> guard(m_shared->lock);
            m_shared->alone = m.alone;
        }
        Fail("the Windows runner stopped: " + m.text);
        Close();
        return Next::Stop;
    }

    const int m_index;
    const Process m_proc;
    Shared* const m_shared;
    const Events& m_events;
    RunnerErrors* const m_errors;
    DeviceServer m_server;
    bool m_said = false;
    std::uint64_t m_clockAtLast = 0;  // the simulated clock at Go, then at each Result
};

}  // namespace

int CurrentRunner() { return t_runner; }

void Serve(int index, Process proc, Shared* shared, const Events& events, RunnerErrors* errors) {
    t_runner = index;
    RunnerSession(index, proc, shared, events, errors).Run();
}

}  // namespace windows_side
