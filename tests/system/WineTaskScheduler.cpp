/*
 * Lets tests run against Wine's real Task Scheduler 2.0 by wrapping its COM objects: calls Wine
 * can answer go through, and a trigger's id, type and repetition, and counting and indexing, are
 * answered from state kept here. The wrappers nest from service to folder to definition to
 * collections. Registering a definition stores what its wrappers hold as a TaskRecord in the
 * scheduler's registered_ map, under a key made from the task's path. Fetching the task and then
 * its definition recalls that record, from which the collections are built again. Wrappers refer
 * to the WineTaskScheduler without owning it, so it must outlive them.
 */
#include "system/WineTaskScheduler.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <initializer_list>

#include "base/ComPtr.h"
#include "system/TaskSchedulerApartment.h"
#include "system/TaskSchedulerTask.h"
#include "system/TaskSchedulerText.h"

namespace velto::test {
namespace {

// Answers QueryInterface on a definition wrapper only, with the wrapper
// itself, so that a folder can find Wine's definition behind the one the
// operation hands it. Wine's own objects know nothing of it.
// {5b0d3e4c-7a1f-4c33-9a6e-2f1d0c9b8e71}
const IID kDefinitionWrapperIid = {
    0x5b0d3e4c, 0x7a1f, 0x4c33, {0x9a, 0x6e, 0x2f, 0x1d, 0x0c, 0x9b, 0x8e, 0x71}};

// Takes over a BSTR that a getter handed out: copies it, then frees it, so the caller must not use
// `text` afterwards. A null BSTR, which COM treats as an empty string, gives L"". The length comes
// from the BSTR itself and not from a search for the terminator.
std::wstring TakeBstr(BSTR text) {
  const std::wstring copy = text == nullptr ? L"" : std::wstring(text, ::SysStringLen(text));
  ::SysFreeString(text);
  return copy;
}

// A copy for an out-parameter, or E_OUTOFMEMORY.
HRESULT HandOut(const std::wstring& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Gives the caller a counted reference to an object the wrapper goes on holding. Callers name T
// themselves, as in HandOut<ITrigger>(&kept, trigger), because the kept object and the
// out-parameter have different pointer types and T could not be deduced from both.
template <typename T>
HRESULT HandOut(T* object, T** out) {
  if (out == nullptr) return E_POINTER;
  object->AddRef();
  *out = object;
  return S_OK;
}

// get_Count and get_Item of a collection Wine cannot count or index: what
// the wrapper holds, counted from 1 as the collections count.
template <typename Kept>
HRESULT CountOf(const std::vector<ComPtr<Kept>>& items, LONG* count) {
  // A null pointer is refused before anything is written, as a COM getter is expected to do.
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(items.size());
  return S_OK;
}

// Turns a collection's 1-based index into a vector slot. With two items, index 1 gives items[0]
// and index 2 gives items[1]; 0 and 3 return E_INVALIDARG and leave *item null. An item that is
// found carries a new reference for the caller.
template <typename Kept, typename Item>
HRESULT ItemOf(const std::vector<ComPtr<Kept>>& items, LONG index, Item** item) {
  if (item == nullptr) return E_POINTER;
  *item = nullptr;
  // This must come before the subtraction below: index 0 would otherwise reach slot -1. An empty
  // collection refuses any index, as the upper limit is then 0.
  if (index < 1 || index > static_cast<LONG>(items.size())) return E_INVALIDARG;
  return HandOut<Item>(items[index - 1].get(), item);
}

// A COM object of the test's own: counted references, deleted at zero.
// QueryInterface answers with the wrapper for IUnknown, IDispatch and the
// interfaces it implements, and asks the real object for any other.
template <typename Interface>
class Wrapper : public Interface {
 public:
  // The scheduler is held as a plain reference and not counted, so it has to live until the last
  // wrapper is released.
  explicit Wrapper(WineTaskScheduler& scheduler) : scheduler_(scheduler) {}
  // COM interfaces declare no virtual destructor. Release deletes through this class, so without
  // one here the derived wrapper's ComPtr members would not be destroyed and Wine's objects would
  // leak.
  virtual ~Wrapper() = default;
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  // The count is a plain integer without interlocked steps, so one wrapper must not be shared
  // between threads that run at the same time.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because `delete this` ends the life of references_, which therefore cannot
    // be read for the return value.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // `own` lists the interfaces the derived wrapper implements. Asking a folder wrapper for
  // IID_ITaskFolder returns the wrapper, while an interface not listed goes to `real`, and the
  // pointer that comes back is Wine's own and leads past the wrapper. With no `real` the answer is
  // E_NOINTERFACE.
  HRESULT Query(IUnknown* real, REFIID iid, void** out, std::initializer_list<IID> own) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    bool mine = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch);
    for (const IID& candidate : own) mine = mine || IsEqualIID(iid, candidate);
    if (!mine) {
      return real == nullptr ? E_NOINTERFACE : real->QueryInterface(iid, out);
    }
    // The reference belongs to the caller, as QueryInterface requires. One pointer serves each
    // interface in `own` because they are Interface itself or a base of it: ITrigger is a base of
    // IDailyTrigger, for example. An interface outside that chain must not be put in the list.
    this->AddRef();
    *out = static_cast<Interface*>(this);
    return S_OK;
  }

  WineTaskScheduler& scheduler_;

 private:
  // Starting at 1 is why each `new` of a wrapper is stored straight into a ComPtr's put() or an
  // out-parameter with no AddRef. Adding one there would keep the object alive for ever.
  ULONG references_ = 1;  // the creator's
};

// Overrides a method by making the same call on real_, so the class that uses it needs a member of
// that name. Parameters and arguments are passed in their own brackets, which keeps their commas
// from splitting the macro's arguments.
#define VELTO_FORWARD(method, parameters, arguments) \
  HRESULT STDMETHODCALLTYPE method parameters override { return real_->method arguments; }

// The four IDispatch methods, for wrappers with a Wine object behind them. A call made by name
// through Invoke runs on Wine's object and so does not pass through the overrides in the wrapper.
#define VELTO_FORWARD_IDISPATCH                                                                \
  VELTO_FORWARD(GetTypeInfoCount, (UINT * count), (count))                                     \
  VELTO_FORWARD(GetTypeInfo, (UINT index, LCID lcid, ITypeInfo * *info), (index, lcid, info))  \
  VELTO_FORWARD(GetIDsOfNames,                                                                 \
                (REFIID iid, LPOLESTR * names, UINT count, LCID lcid, DISPID * ids),           \
                (iid, names, count, lcid, ids))                                                \
  VELTO_FORWARD(Invoke,                                                                        \
                (DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS * parameters,        \
                 VARIANT * result, EXCEPINFO * exception, UINT * argument),                    \
                (id, iid, lcid, flags, parameters, result, exception, argument))

// ---- Repetition pattern: all of it ours (Wine has none) --------------------

class RepetitionPattern final : public Wrapper<IRepetitionPattern> {
 public:
  // Takes the record by value: the pattern owns its copy, and later changes through the put
  // methods do not reach the record it was built from.
  RepetitionPattern(WineTaskScheduler& scheduler, RepetitionRecord record)
      : Wrapper(scheduler), record_(std::move(record)) {}

  const RepetitionRecord& record() const { return record_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // No Wine object stands behind the pattern, so an interface other than its own, IUnknown or
    // IDispatch is refused.
    return Query(nullptr, iid, out, {IID_IRepetitionPattern});
  }
  // IRepetitionPattern derives from IDispatch, so these four must exist for the class to be
  // created at all. With nothing to forward them to, they answer E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_Interval(BSTR* interval) override {
    // Each answer given here instead of by Wine is reported to the scheduler under its interface
    // and method name.
    scheduler_.Faked(L"IRepetitionPattern::get_Interval");
    return HandOut(record_.interval, interval);
  }
  HRESULT STDMETHODCALLTYPE put_Interval(BSTR interval) override {
    scheduler_.Faked(L"IRepetitionPattern::put_Interval");
    // Null is COM's other form of the empty string, and building a std::wstring from a null
    // pointer is undefined. The text is not parsed or checked: L"PT1H" is kept and handed back as
    // it came.
    record_.interval = interval == nullptr ? L"" : interval;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Duration(BSTR* duration) override {
    scheduler_.Faked(L"IRepetitionPattern::get_Duration");
    return HandOut(record_.duration, duration);
  }
  HRESULT STDMETHODCALLTYPE put_Duration(BSTR duration) override {
    scheduler_.Faked(L"IRepetitionPattern::put_Duration");
    record_.duration = duration == nullptr ? L"" : duration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StopAtDurationEnd(VARIANT_BOOL* stop) override {
    scheduler_.Faked(L"IRepetitionPattern::get_StopAtDurationEnd");
    if (stop == nullptr) return E_POINTER;
    *stop = record_.stopAtDurationEnd ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StopAtDurationEnd(VARIANT_BOOL stop) override {
    scheduler_.Faked(L"IRepetitionPattern::put_StopAtDurationEnd");
    // Anything but VARIANT_FALSE counts as true and is read back as VARIANT_TRUE: a caller that
    // puts 1 gets -1.
    record_.stopAtDurationEnd = stop != VARIANT_FALSE;
    return S_OK;
  }

 private:
  RepetitionRecord record_;
};

// ---- Trigger: Wine's, with id, type and repetition kept here ---------------

class Trigger final : public Wrapper<IDailyTrigger> {
 public:
  // `real` is a trigger Wine has just created with `record.type`; the parts
  // of `record` that Wine holds are given to it.
  Trigger(WineTaskScheduler& scheduler, ComPtr<ITrigger> real, const TriggerRecord& record)
      : Wrapper(scheduler),
        real_(std::move(real)),
        type_(record.type),
        id_(record.id) {
    *repetition_.put() = new RepetitionPattern(scheduler, record.repetition);
    (void)real_.As(IID_IDailyTrigger, daily_);
    // An empty boundary is not sent, so Wine's new trigger keeps the start it was created with. A
    // refusal from Wine fails the test through EXPECT_EQ, but construction goes on.
    if (!record.startBoundary.empty()) {
      EXPECT_EQ(real_->put_StartBoundary(MakeBstr(record.startBoundary).get()), S_OK);
    }
    // daily_ is null when Wine's trigger does not offer IDailyTrigger, and an interval of 0 means
    // there is none to set. Either way Wine's own value stays.
    if (daily_ && record.daysInterval != 0) {
      EXPECT_EQ(daily_->put_DaysInterval(record.daysInterval), S_OK);
    }
  }

  // Builds the record from both sides: type, id and repetition from this wrapper, start and
  // interval read from Wine, so that values set through the forwarded put methods are included. A
  // read that fails leaves the record's default. A field added to TriggerRecord has to be filled
  // here and applied in the constructor to survive registration.
  TriggerRecord Record() const {
    TriggerRecord record;
    record.type = type_;
    record.id = id_;
    record.repetition = repetition_->record();
    BSTR start = nullptr;
    if (SUCCEEDED(real_->get_StartBoundary(&start))) record.startBoundary = TakeBstr(start);
    if (daily_) (void)daily_->get_DaysInterval(&record.daysInterval);
    return record;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Must come before Query, whose list contains IDailyTrigger. Without this check a trigger of
    // another type would be handed out as a daily one, and its interval methods would call through
    // a null daily_.
    if (!daily_ && IsEqualIID(iid, IID_IDailyTrigger)) return E_NOINTERFACE;
    return Query(real_.get(), iid, out, {IID_ITrigger, IID_IDailyTrigger});
  }
  VELTO_FORWARD_IDISPATCH

  HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2* type) override {
    scheduler_.Faked(L"ITrigger::get_Type");
    if (type == nullptr) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Id(BSTR* id) override {
    scheduler_.Faked(L"ITrigger::get_Id");
    return HandOut(id_, id);
  }
  HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override {
    scheduler_.Faked(L"ITrigger::put_Id");
    id_ = id == nullptr ? L"" : id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Repetition(IRepetitionPattern** repetition) override {
    scheduler_.Faked(L"ITrigger::get_Repetition");
    return HandOut<IRepetitionPattern>(repetition_.get(), repetition);
  }
  HRESULT STDMETHODCALLTYPE put_Repetition(IRepetitionPattern* repetition) override {
    scheduler_.Faked(L"ITrigger::put_Repetition");
    // Unlike a null BSTR, a null pattern has no meaning as a value here, so it is refused and the
    // held pattern stays.
    if (repetition == nullptr) return E_POINTER;
    // The pattern is read through its public interface, so one that is not a wrapper works too.
    // The values are copied into a new RepetitionPattern, so later changes to the caller's object
    // do not reach this trigger. A getter that fails leaves that field at the record's default.
    RepetitionRecord record;
    BSTR text = nullptr;
    if (SUCCEEDED(repetition->get_Interval(&text))) record.interval = TakeBstr(text);
    // TakeBstr has already freed the interval's text, so the old pointer must not stay in the
    // variable for the next call.
    text = nullptr;
    if (SUCCEEDED(repetition->get_Duration(&text))) record.duration = TakeBstr(text);
    VARIANT_BOOL stop = VARIANT_FALSE;
    if (SUCCEEDED(repetition->get_StopAtDurationEnd(&stop))) {
      record.stopAtDurationEnd = stop != VARIANT_FALSE;
    }
    *repetition_.put() = new RepetitionPattern(scheduler_, record);
    return S_OK;
  }
  VELTO_FORWARD(get_ExecutionTimeLimit, (BSTR * limit), (limit))
  VELTO_FORWARD(put_ExecutionTimeLimit, (BSTR limit), (limit))
  VELTO_FORWARD(get_StartBoundary, (BSTR * start), (start))
  VELTO_FORWARD(put_StartBoundary, (BSTR start), (start))
  VELTO_FORWARD(get_EndBoundary, (BSTR * end), (end))
  VELTO_FORWARD(put_EndBoundary, (BSTR end), (end))
  VELTO_FORWARD(get_Enabled, (VARIANT_BOOL * enabled), (enabled))
  VELTO_FORWARD(put_Enabled, (VARIANT_BOOL enabled), (enabled))
  // IDailyTrigger, offered only when Wine's trigger is a daily one.
  HRESULT STDMETHODCALLTYPE get_DaysInterval(short* days) override {
    return daily_->get_DaysInterval(days);
  }
  HRESULT STDMETHODCALLTYPE put_DaysInterval(short days) override {
    return daily_->put_DaysInterval(days);
  }
  HRESULT STDMETHODCALLTYPE get_RandomDelay(BSTR* delay) override {
    return daily_->get_RandomDelay(delay);
  }
  HRESULT STDMETHODCALLTYPE put_RandomDelay(BSTR delay) override {
    return daily_->put_RandomDelay(delay);
  }

 private:
  ComPtr<ITrigger> real_;
  // Wine's same trigger seen as a daily one, or null for another type. It is asked for once, in
  // the constructor.
  ComPtr<IDailyTrigger> daily_;
  // Set at creation and not changed afterwards: ITrigger has no method to put a type.
  TASK_TRIGGER_TYPE2 type_;
  std::wstring id_;
  ComPtr<RepetitionPattern> repetition_;
};

// ---- Collections: Wine's, counted and indexed here -------------------------

class TriggerCollection final : public Wrapper<ITriggerCollection> {
 public:
  // Wine's collection, with the triggers of `records` created in it again.
  TriggerCollection(WineTaskScheduler& scheduler, ComPtr<ITriggerCollection> real,
                    const std::vector<TriggerRecord>& records)
      : Wrapper(scheduler), real_(std::move(real)) {
    // Recreates the triggers in the order of the records, so an index means the same trigger as
    // before registration. If Wine refuses one, the test fails and that trigger is left out, which
    // moves the later ones down by one.
    for (const TriggerRecord& record : records) {
      ComPtr<ITrigger> trigger;
      EXPECT_EQ(real_->Create(record.type, trigger.put()), S_OK);
      if (trigger) Keep(std::move(trigger), record);
    }
  }

  // Reads each kept trigger afresh, so the result shows the triggers as they are at the time of
  // the call.
  std::vector<TriggerRecord> Records() const {
    std::vector<TriggerRecord> records;
    for (const ComPtr<Trigger>& trigger : items_) records.push_back(trigger->Record());
    return records;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Query(real_.get(), iid, out, {IID_ITriggerCollection});
  }
  VELTO_FORWARD_IDISPATCH

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    scheduler_.Faked(L"ITriggerCollection::get_Count");
    return CountOf(items_, count);
  }
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger** trigger) override {
    scheduler_.Faked(L"ITriggerCollection::get_Item");
    return ItemOf(items_, index, trigger);
  }
  VELTO_FORWARD(get__NewEnum, (IUnknown * *items), (items))
  HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
    if (trigger == nullptr) return E_POINTER;
    *trigger = nullptr;
    // Wine creates its trigger first. If that fails, its error is returned, nothing is kept and
    // the count stays as it was.
    ComPtr<ITrigger> real;
    const HRESULT result = real_->Create(type, real.put());
    if (FAILED(result)) return result;
    // Only the type is known for a new trigger. The caller sets the rest afterwards through the
    // wrapper it receives.
    TriggerRecord record;
    record.type = type;
    Trigger& kept = Keep(std::move(real), record);
    return HandOut<ITrigger>(&kept, trigger);
  }
  VELTO_FORWARD(Remove, (VARIANT index), (index))
  VELTO_FORWARD(Clear, (), ())

 private:
  // Wraps Wine's trigger and appends it, so the newest has the highest index. The returned
  // reference is to the trigger object and not to its slot in the vector, so it stays valid when
  // items_ grows, as long as the collection keeps the trigger.
  Trigger& Keep(ComPtr<ITrigger> real, const TriggerRecord& record) {
    ComPtr<Trigger> trigger;
    *trigger.put() = new Trigger(scheduler_, std::move(real), record);
    items_.push_back(std::move(trigger));
    return *items_.back();
  }

  ComPtr<ITriggerCollection> real_;
  std::vector<ComPtr<Trigger>> items_;
};

// Counts and indexes actions in the same way as the trigger collection, but keeps Wine's own
// action objects without wrapping them. Callers therefore set path and arguments directly on
// Wine's action, and Records reads them back from there.
class ActionCollection final : public Wrapper<IActionCollection> {
 public:
  // Wine's collection, with the executable actions of `records` created in
  // it again.
  ActionCollection(WineTaskScheduler& scheduler, ComPtr<IActionCollection> real,
                   const std::vector<ActionRecord>& records)
      : Wrapper(scheduler), real_(std::move(real)) {
    for (const ActionRecord& record : records) {
      ComPtr<IAction> action;
      EXPECT_EQ(real_->Create(TASK_ACTION_EXEC, action.put()), S_OK);
      ComPtr<IExecAction> exec;
      if (action) EXPECT_EQ(action.As(IID_IExecAction, exec), S_OK);
      // An action whose path cannot be set is not kept, so it is neither counted nor recorded. The
      // expectations above have already failed the test.
      if (!exec) continue;
      EXPECT_EQ(exec->put_Path(MakeBstr(record.path).get()), S_OK);
      // Empty arguments are not sent, so the action stays as Wine created it, whereas the path is
      // put even when empty.
      if (!record.arguments.empty()) {
        EXPECT_EQ(exec->put_Arguments(MakeBstr(record.arguments).get()), S_OK);
      }
      items_.push_back(std::move(action));
    }
  }

  // The executable actions, read back from Wine's objects.
  std::vector<ActionRecord> Records() const {
    std::vector<ActionRecord> records;
    for (const ComPtr<IAction>& action : items_) {
      ComPtr<IExecAction> exec;
      // An action of another type has no path or arguments to record and is skipped, so the result
      // can be shorter than items_.
      if (FAILED(action.As(IID_IExecAction, exec))) continue;
      ActionRecord record;
      BSTR text = nullptr;
      if (SUCCEEDED(exec->get_Path(&text))) record.path = TakeBstr(text);
      text = nullptr;
      if (SUCCEEDED(exec->get_Arguments(&text))) record.arguments = TakeBstr(text);
      records.push_back(record);
    }
    return records;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Query(real_.get(), iid, out, {IID_IActionCollection});
  }
  VELTO_FORWARD_IDISPATCH

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    scheduler_.Faked(L"IActionCollection::get_Count");
    return CountOf(items_, count);
  }
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IAction** action) override {
    scheduler_.Faked(L"IActionCollection::get_Item");
    return ItemOf(items_, index, action);
  }
  VELTO_FORWARD(get__NewEnum, (IUnknown * *items), (items))
  VELTO_FORWARD(get_XmlText, (BSTR * xml), (xml))
  VELTO_FORWARD(put_XmlText, (BSTR xml), (xml))
  // Wine's own action, kept for counting and indexing.
  HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override {
    if (action == nullptr) return E_POINTER;
    *action = nullptr;
    ComPtr<IAction> real;
    const HRESULT result = real_->Create(type, real.put());
    if (FAILED(result)) return result;
    // The collection's reference moves into items_, and HandOut then adds a second one for the
    // caller. Each side can release its own without ending the other's.
    items_.push_back(std::move(real));
    return HandOut<IAction>(items_.back().get(), action);
  }
  VELTO_FORWARD(Remove, (VARIANT index), (index))
  // Wine's collection cannot be cleared; the kept actions can.
  HRESULT STDMETHODCALLTYPE Clear() override {
    // Wine is asked first. Success and E_NOTIMPL both go on to empty items_, and only the second
    // is reported as answered here. Any other failure is returned with the kept actions unchanged.
    const HRESULT result = real_->Clear();
    if (result == E_NOTIMPL) {
      scheduler_.Faked(L"IActionCollection::Clear");
    } else if (FAILED(result)) {
      return result;
    }
    items_.clear();
    return S_OK;
  }
  VELTO_FORWARD(get_Context, (BSTR * context), (context))
  VELTO_FORWARD(put_Context, (BSTR context), (context))

 private:
  ComPtr<IActionCollection> real_;
  std::vector<ComPtr<IAction>> items_;
};

// ---- Definition and registered task ----------------------------------------

class Definition final : public Wrapper<ITaskDefinition> {
 public:
  // `kept`: what the wrappers kept of the registered task this definition
  // was read from (nothing for a new one), created again in Wine's
  // collections when they are first asked for.
  Definition(WineTaskScheduler& scheduler, ComPtr<ITaskDefinition> real, TaskRecord kept)
      : Wrapper(scheduler), real_(std::move(real)), kept_(std::move(kept)) {}

  // A borrowed pointer with no reference added, valid while this wrapper lives. The folder needs
  // it to give Wine its own definition at registration.
  ITaskDefinition* real() const { return real_.get(); }

  // Starts from what was recalled and replaces only the collections that were opened. If a caller
  // reads a task back, changes its actions and registers it again without touching the triggers,
  // the recorded triggers are carried over. A collection that was opened and is empty replaces the
  // old records with none.
  TaskRecord Record() const {
    TaskRecord record = kept_;
    if (triggers_) record.triggers = triggers_->Records();
    if (actions_) record.actions = actions_->Records();
    return record;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Answered before Query, which would pass this private identifier on to Wine as an unknown
    // interface.
    if (out != nullptr && IsEqualIID(iid, kDefinitionWrapperIid)) {
      *out = this;  // no reference: only a folder asks, while the caller holds one
      return S_OK;
    }
    return Query(real_.get(), iid, out, {IID_ITaskDefinition});
  }
  VELTO_FORWARD_IDISPATCH

  HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override {
    if (triggers == nullptr) return E_POINTER;
    *triggers = nullptr;
    // The wrapper is built once and handed out again on later calls. A new one each time would
    // start from kept_ and lose the triggers added through the earlier one. After a failure
    // triggers_ stays null, so the next call tries again.
    if (!triggers_) {
      ComPtr<ITriggerCollection> real;
      const HRESULT result = real_->get_Triggers(real.put());
      if (FAILED(result)) return result;
      *triggers_.put() = new TriggerCollection(scheduler_, std::move(real), kept_.triggers);
    }
    return HandOut<ITriggerCollection>(triggers_.get(), triggers);
  }
  HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override {
    if (actions == nullptr) return E_POINTER;
    *actions = nullptr;
    // Built once for the same reason as the triggers: Record must see the actions that callers
    // added.
    if (!actions_) {
      ComPtr<IActionCollection> real;
      const HRESULT result = real_->get_Actions(real.put());
      if (FAILED(result)) return result;
      *actions_.put() = new ActionCollection(scheduler_, std::move(real), kept_.actions);
    }
    return HandOut<IActionCollection>(actions_.get(), actions);
  }
  VELTO_FORWARD(get_RegistrationInfo, (IRegistrationInfo * *info), (info))
  VELTO_FORWARD(put_RegistrationInfo, (IRegistrationInfo * info), (info))
  VELTO_FORWARD(put_Triggers, (ITriggerCollection * triggers), (triggers))
  VELTO_FORWARD(get_Settings, (ITaskSettings * *settings), (settings))
  VELTO_FORWARD(put_Settings, (ITaskSettings * settings), (settings))
  VELTO_FORWARD(get_Data, (BSTR * data), (data))
  VELTO_FORWARD(put_Data, (BSTR data), (data))
  VELTO_FORWARD(get_Principal, (IPrincipal * *principal), (principal))
  VELTO_FORWARD(put_Principal, (IPrincipal * principal), (principal))
  VELTO_FORWARD(put_Actions, (IActionCollection * actions), (actions))
  VELTO_FORWARD(get_XmlText, (BSTR * xml), (xml))
  VELTO_FORWARD(put_XmlText, (BSTR xml), (xml))

 private:
  ComPtr<ITaskDefinition> real_;
  // The state at the time of reading, left unchanged: changes live in the collections below, and
  // Record joins the two.
  const TaskRecord kept_;
  ComPtr<TriggerCollection> triggers_;
  ComPtr<ActionCollection> actions_;
};

// Wine's registered task together with the key of its record. The key is fixed when the task is
// fetched or registered, and it is the only link from this object to what the wrappers kept.
class RegisteredTask final : public Wrapper<IRegisteredTask> {
 public:
  RegisteredTask(WineTaskScheduler& scheduler, ComPtr<IRegisteredTask> real, std::wstring key)
      : Wrapper(scheduler), real_(std::move(real)), key_(std::move(key)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Query(real_.get(), iid, out, {IID_IRegisteredTask});
  }
  VELTO_FORWARD_IDISPATCH

  HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** definition) override {
    if (definition == nullptr) return E_POINTER;
    *definition = nullptr;
    // The record is recalled on each call, as a copy. A definition asked for after the task was
    // registered again therefore shows the newer record, and changing a definition alters nothing
    // stored until it is registered. A task with no record gets an empty one.
    ComPtr<ITaskDefinition> real;
    const HRESULT result = real_->get_Definition(real.put());
    if (FAILED(result)) return result;
    *definition = new Definition(scheduler_, std::move(real), scheduler_.Recall(key_));
    return result;
  }
  VELTO_FORWARD(get_Name, (BSTR * name), (name))
  VELTO_FORWARD(get_Path, (BSTR * path), (path))
  VELTO_FORWARD(get_State, (TASK_STATE * state), (state))
  VELTO_FORWARD(get_Enabled, (VARIANT_BOOL * enabled), (enabled))
  VELTO_FORWARD(put_Enabled, (VARIANT_BOOL enabled), (enabled))
  VELTO_FORWARD(Run, (VARIANT parameters, IRunningTask * *running), (parameters, running))
  VELTO_FORWARD(RunEx,
                (VARIANT parameters, LONG flags, LONG session, BSTR user, IRunningTask** running),
                (parameters, flags, session, user, running))
  VELTO_FORWARD(GetInstances, (LONG flags, IRunningTaskCollection * *tasks), (flags, tasks))
  VELTO_FORWARD(get_LastRunTime, (DATE * time), (time))
  VELTO_FORWARD(get_LastTaskResult, (LONG * result), (result))
  VELTO_FORWARD(get_NumberOfMissedRuns, (LONG * runs), (runs))
  VELTO_FORWARD(get_NextRunTime, (DATE * time), (time))
  VELTO_FORWARD(get_Xml, (BSTR * xml), (xml))
  VELTO_FORWARD(GetSecurityDescriptor, (LONG information, BSTR* sddl), (information, sddl))
  VELTO_FORWARD(SetSecurityDescriptor, (BSTR sddl, LONG flags), (sddl, flags))
  VELTO_FORWARD(Stop, (LONG flags), (flags))
  VELTO_FORWARD(GetRunTimes,
                (const LPSYSTEMTIME start, const LPSYSTEMTIME end, DWORD* count,
                 LPSYSTEMTIME* times),
                (start, end, count, times))

 private:
  ComPtr<IRegisteredTask> real_;
  const std::wstring key_;
};

// ---- Folder and service ----------------------------------------------------

std::wstring Text(BSTR text) { return text == nullptr ? L"" : std::wstring(text); }

// Passes folder calls to Wine and keeps the scheduler's records in step with them: registering
// stores a record, deleting removes it, and fetching a task attaches its key. Folders reached from
// this one are wrapped as well, so that the tasks in them are tracked too.
class Folder final : public Wrapper<ITaskFolder> {
 public:
  // The path is read once, because callers may name tasks relative to the folder and the key needs
  // the full path. If Wine does not tell it, the folder is taken to be the root.
  Folder(WineTaskScheduler& scheduler, ComPtr<ITaskFolder> real)
      : Wrapper(scheduler), real_(std::move(real)) {
    BSTR path = nullptr;
    path_ = SUCCEEDED(real_->get_Path(&path)) ? TakeBstr(path) : L"\\";
  }

  // Replaces the folder Wine put in the out-parameter with a wrapper around it. Wine's reference
  // moves into `real` with no AddRef, and the caller receives the wrapper's first reference
  // instead. A failure, or a null folder, passes through unchanged.
  static HRESULT Wrap(WineTaskScheduler& scheduler, HRESULT result, ITaskFolder** folder) {
    if (SUCCEEDED(result) && folder != nullptr && *folder != nullptr) {
      ComPtr<ITaskFolder> real;
      *real.put() = *folder;
      *folder = new Folder(scheduler, std::move(real));
    }
    return result;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Query(real_.get(), iid, out, {IID_ITaskFolder});
  }
  VELTO_FORWARD_IDISPATCH

  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
    return Wrap(scheduler_, real_->GetFolder(path, folder), folder);
  }
  HRESULT STDMETHODCALLTYPE CreateFolder(BSTR name, VARIANT sddl, ITaskFolder** folder) override {
    return Wrap(scheduler_, real_->CreateFolder(name, sddl, folder), folder);
  }
  HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override {
    const HRESULT result = real_->GetTask(path, task);
    // Only a task that was really returned is wrapped; Wine's result code goes back to the caller
    // as it is.
    if (SUCCEEDED(result) && task != nullptr && *task != nullptr) {
      ComPtr<IRegisteredTask> real;
      *real.put() = *task;
      *task = new RegisteredTask(scheduler_, std::move(real), TaskKey(path_, Text(path)));
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override {
    const HRESULT result = real_->DeleteTask(name, flags);
    // The record is dropped only when Wine answers exactly S_OK. After any other answer it stays,
    // so a failed deletion does not lose what the task held.
    if (result == S_OK) scheduler_.Forget(TaskKey(path_, Text(name)));
    return result;
  }
  HRESULT STDMETHODCALLTYPE RegisterTask(BSTR path, BSTR xml, LONG flags, VARIANT user,
                                         VARIANT password, TASK_LOGON_TYPE logon, VARIANT sddl,
                                         IRegisteredTask** task) override {
    // Not tracked: whatever an earlier definition of the task held is gone.
    const HRESULT result =
        real_->RegisterTask(path, xml, flags, user, password, logon, sddl, task);
    if (SUCCEEDED(result)) scheduler_.Forget(TaskKey(path_, Text(path)));
    return result;
  }
  HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition,
                                                   LONG flags, VARIANT user, VARIANT password,
                                                   TASK_LOGON_TYPE logon, VARIANT sddl,
                                                   IRegisteredTask** task) override {
    // Stays null when the definition is not one of these wrappers: the private identifier is then
    // unknown to it and the query fails.
    Definition* wrapper = nullptr;
    if (definition != nullptr) {
      (void)definition->QueryInterface(kDefinitionWrapperIid, reinterpret_cast<void**>(&wrapper));
    }
    // Wine is given its own object and not the wrapper. A definition that came from elsewhere is
    // passed on as it is.
    ITaskDefinition* const real = wrapper != nullptr ? wrapper->real() : definition;
    const HRESULT result =
        real_->RegisterTaskDefinition(path, real, flags, user, password, logon, sddl, task);
    if (FAILED(result)) return result;
    const std::wstring key = TaskKey(path_, Text(path));
    // Validation registers nothing, so an existing record must stay. TASK_CREATE_OR_UPDATE is 6
    // and TASK_VALIDATE_ONLY is 1: 6 & 1 is 0, so such a call is remembered. A definition without
    // a wrapper stores an empty record, which keeps the values of an earlier registration from
    // being recalled for it.
    if ((flags & TASK_VALIDATE_ONLY) == 0) {
      scheduler_.Remember(key, wrapper != nullptr ? wrapper->Record() : TaskRecord{});
    }
    // The task handed back gets the key just used, so asking it for its definition finds the
    // record stored above.
    if (task != nullptr && *task != nullptr) {
      ComPtr<IRegisteredTask> registered;
      *registered.put() = *task;
      *task = new RegisteredTask(scheduler_, std::move(registered), key);
    }
    return result;
  }
  VELTO_FORWARD(get_Name, (BSTR * name), (name))
  VELTO_FORWARD(get_Path, (BSTR * path), (path))
  VELTO_FORWARD(GetFolders, (LONG flags, ITaskFolderCollection** folders), (flags, folders))
  VELTO_FORWARD(DeleteFolder, (BSTR name, LONG flags), (name, flags))
  VELTO_FORWARD(GetTasks, (LONG flags, IRegisteredTaskCollection** tasks), (flags, tasks))
  VELTO_FORWARD(GetSecurityDescriptor, (LONG information, BSTR* sddl), (information, sddl))
  VELTO_FORWARD(SetSecurityDescriptor, (BSTR sddl, LONG flags), (sddl, flags))

 private:
  ComPtr<ITaskFolder> real_;
  std::wstring path_;
};

// The entry to the wrapped objects: folders and new definitions obtained here are wrappers, which
// is how the later calls on them come to be tracked. Connect goes straight to Wine and has to
// succeed before a folder can be opened.
class Service final : public Wrapper<ITaskService> {
 public:
  Service(WineTaskScheduler& scheduler, ComPtr<ITaskService> real)
      : Wrapper(scheduler), real_(std::move(real)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Query(real_.get(), iid, out, {IID_ITaskService});
  }
  VELTO_FORWARD_IDISPATCH

  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
    return Folder::Wrap(scheduler_, real_->GetFolder(path, folder), folder);
  }
  HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override {
    // A new definition starts with an empty record, so its collections hold nothing recalled from
    // a registered task.
    if (definition == nullptr) return E_POINTER;
    *definition = nullptr;
    ComPtr<ITaskDefinition> real;
    const HRESULT result = real_->NewTask(flags, real.put());
    if (FAILED(result)) return result;
    *definition = new Definition(scheduler_, std::move(real), TaskRecord{});
    return result;
  }
  VELTO_FORWARD(GetRunningTasks, (LONG flags, IRunningTaskCollection** tasks), (flags, tasks))
  VELTO_FORWARD(Connect, (VARIANT server, VARIANT user, VARIANT domain, VARIANT password),
                (server, user, domain, password))
  VELTO_FORWARD(get_Connected, (VARIANT_BOOL * connected), (connected))
  VELTO_FORWARD(get_TargetServer, (BSTR * server), (server))
  VELTO_FORWARD(get_ConnectedUser, (BSTR * user), (user))
  VELTO_FORWARD(get_ConnectedDomain, (BSTR * domain), (domain))
  VELTO_FORWARD(get_HighestVersion, (DWORD * version), (version))

 private:
  ComPtr<ITaskService> real_;
};

}  // namespace

// ---- WineTaskScheduler -----------------------------------------------------

HRESULT WineTaskScheduler::InitializeApartment(DWORD concurrencyModel) {
  return ProductionTaskSchedulerFactory().InitializeApartment(concurrencyModel);
}

void WineTaskScheduler::UninitializeApartment() {
  ProductionTaskSchedulerFactory().UninitializeApartment();
}

// Wine answers S_OK to every call (measured), so the operations of one test
// process may each make it.
HRESULT WineTaskScheduler::InitializeSecurity() {
  return ProductionTaskSchedulerFactory().InitializeSecurity();
}

HRESULT WineTaskScheduler::CreateTaskScheduler(ITaskScheduler** scheduler) {
  // Task Scheduler 1.0 objects are handed out as the production factory makes them: no wrapper is
  // involved and no record is kept.
  return ProductionTaskSchedulerFactory().CreateTaskScheduler(scheduler);
}

HRESULT WineTaskScheduler::CreateTaskService(ITaskService** service) {
  // `service` must not be null, as it is written without a check. It is cleared before the result
  // is looked at, so a failure leaves the caller with null.
  ComPtr<ITaskService> real;
  const HRESULT result = ProductionTaskSchedulerFactory().CreateTaskService(real.put());
  *service = nullptr;
  if (FAILED(result)) return result;
  *service = new Service(*this, std::move(real));
  return result;
}

// Looks a task up as if named from the root folder. The pointer leads into registered_ and is not
// a copy, so it must not be used once that task has been forgotten. Null means that no record is
// stored.
const TaskRecord* WineTaskScheduler::Registered(const std::wstring& path) const {
  const auto found = registered_.find(TaskKey(L"\\", path));
  return found == registered_.end() ? nullptr : &found->second;
}

void WineTaskScheduler::Remember(const std::wstring& key, TaskRecord record) {
  // Registering under the same key replaces the whole record; nothing of the earlier one is merged
  // in.
  registered_[key] = std::move(record);
}

void WineTaskScheduler::Forget(const std::wstring& key) { registered_.erase(key); }

// Returns a copy, and an empty record for an unknown key, so a task these wrappers did not
// register can still be read.
TaskRecord WineTaskScheduler::Recall(const std::wstring& key) const {
  const auto found = registered_.find(key);
  return found == registered_.end() ? TaskRecord{} : found->second;
}

std::wstring TaskKey(const std::wstring& folderPath, const std::wstring& name) {
  std::wstring key;
  if (!name.empty() && name.front() == L'\\') {
    key = name;
  } else {
    key = folderPath;
    // The root's path already ends in a backslash and a subfolder's does not. Adding one without
    // looking would give the root's tasks two.
    if (key.empty() || key.back() != L'\\') key += L'\\';
    key += name;
  }
  // Task names do not depend on case, so a task registered as "Update" must be found as "UPDATE".
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
  return key;
}

// Text for comparing triggers and for messages. The type is shown as its number, so a daily
// trigger begins with "type 2", and the quotes make an empty id or boundary visible.
std::wstring Describe(const TriggerRecord& t) {
  return L"type " + std::to_wstring(t.type) + L", id \"" + t.id + L"\", start \"" +
         t.startBoundary + L"\", days " + std::to_wstring(t.daysInterval) + L", every \"" +
         t.repetition.interval + L"\" for \"" + t.repetition.duration + L"\"" +
         (t.repetition.stopAtDurationEnd ? L", stopped at its end" : L"");
}

std::wstring Describe(const ActionRecord& a) {
  return L"path \"" + a.path + L"\", arguments \"" + a.arguments + L"\"";
}

HRESULT WarmUpTaskScheduler() {
  // What a fresh wine server answers while its Schedule service comes up.
  constexpr HRESULT kServiceNotRunningYet = static_cast<HRESULT>(0x80041315);
  // S_FALSE, for a thread already in such an apartment, also counts as success and needs its own
  // CoUninitialize. A failure needs none, hence the early return.
  const HRESULT entered = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(entered)) return entered;
  HRESULT result = S_OK;
  {
    // The inner scope releases the service before COM is left below; releasing it after
    // CoUninitialize would call into an object whose apartment is gone.
    ComPtr<ITaskService> service;
    result = ProductionTaskSchedulerFactory().CreateTaskService(service.put());
    // Four empty variants ask for the local machine and the current user.
    const VARIANT none = EmptyVariant();
    if (SUCCEEDED(result)) result = service->Connect(none, none, none, none);
    // Waits and tries once more, only for this one answer. Other failures are returned at once,
    // and the second answer is final.
    if (result == kServiceNotRunningYet) {
      ::Sleep(2000);
      result = service->Connect(none, none, none, none);
    }
  }
  ::CoUninitialize();
  return result;
}

// Creates, connects and opens the root in the order Task Scheduler needs, stopping at the first
// failure. The factory decides what the caller gets: a WineTaskScheduler gives wrapped objects,
// the production factory gives Wine's own. If Connect fails, `service` is still set but `root` has
// not been filled.
HRESULT ConnectRootFolder(TaskSchedulerFactory& factory, ComPtr<ITaskService>& service,
                          ComPtr<ITaskFolder>& root) {
  HRESULT result = factory.CreateTaskService(service.put());
  if (FAILED(result)) return result;
  const VARIANT none = EmptyVariant();
  result = service->Connect(none, none, none, none);
  if (FAILED(result)) return result;
  // The temporary string lives until the end of this full expression, so it is still there while
  // GetFolder reads it.
  return service->GetFolder(MakeBstr(kTaskRootFolder).get(), root.put());
}

// Deletes through the production factory and past the wrappers, so a record that a
// WineTaskScheduler holds for the task is not removed.
HRESULT DeleteTaskDirectly(const std::wstring& name) {
  // Declared before the COM pointers because locals are destroyed in reverse order: root and
  // service are released first, and the apartment is left last.
  const TaskSchedulerApartment apartment(ProductionTaskSchedulerFactory(), COINIT_MULTITHREADED);
  if (!apartment.entered()) return E_FAIL;
  ComPtr<ITaskService> service;
  ComPtr<ITaskFolder> root;
  const HRESULT result = ConnectRootFolder(ProductionTaskSchedulerFactory(), service, root);
  if (FAILED(result)) return result;
  return root->DeleteTask(MakeBstr(name).get(), 0);
}

std::wstring TaskFilePath(const std::wstring& name) {
  wchar_t windows[MAX_PATH];
  const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // Stays FALSE if the call below fails, which then selects System32.
  BOOL wow64 = FALSE;
  (void)::IsWow64Process(::GetCurrentProcess(), &wow64);
  // Windows redirects a 32-bit process on a 64-bit system from System32 to SysWOW64, and Sysnative
  // is the name that reaches the real directory. With Windows in C:\windows and a task "Update",
  // such a process gets C:\windows\Sysnative\Tasks\Update, and others get
  // C:\windows\System32\Tasks\Update.
  return std::wstring(windows, length) + (wow64 ? L"\\Sysnative" : L"\\System32") + L"\\Tasks\\" +
         name;
}

}  // namespace velto::test
