// ds_transfer.cpp - TransferToVariables for compiled steps and named variables.
#include "dataset/ds_transfer.h"

#include <cstring>

#include "dataset/ds_common.h"
#include "dataset/ds_host.h"
#include "frame/fn_args.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Longer character values are read into a pool block.
constexpr int32_t kStackValue = 1024;
constexpr int32_t kValueBlockFlags = 0x2004;
constexpr int32_t kNumberWidth = 12;

// Binds variable `varnum` of the data set to the step's variable of the same
// name.
int32_t BindVariable(void* task, Slot* slot, int32_t varnum) {
    VarDescriptor* var = nullptr;
    int32_t status = VarInfoOrInserts(task, *slot, varnum, &var);
    // A skipped variable counts as success, so the loop in BuildBinding goes on to the next one.
    if (status != 0) return StatusClass(status) == kStatusVariableSkipped ? 0 : status;

    StepVariable step{};
    if (HostStepVarFind(var->name, var->nameLength, &step) != 0)
        return OwnMessageStatus(task, "%1zDATA step variable %*s not defined.", static_cast<int>(var->nameLength),
                                var->name);
    // Must come before storage is used: it is an 8-byte number for one type and a CharValue for
    // the other.
    if (var->type != step.type) return OwnMessageStatus(task, "%1zIncompatible variable types.");

    if (var->type == kVarNumeric) return HostBindVar(slot->binding, varnum, step.storage, 8, kBindNumeric);
    // A character variable's storage is its value descriptor; the text is bound.
    char* text = CharResultText(static_cast<CharValue*>(step.storage));
    // The length is the step variable's, not the data set's, because it describes the memory being
    // written to.
    return HostBindVar(slot->binding, varnum, text, step.length, kBindCharacter);
}

// Binds variables 1 to varCount and stops at the first failure; HostBindFinish runs only when all
// went through. A binding that is not finished is freed and nulled, so TransferToStep never finds
// a half-built one.
int32_t BuildBinding(void* task, Slot* slot) {
    int32_t status = HostBindCreate(slot->dsHandle, slot->varCount, &slot->binding);
    for (int32_t i = 1; status == 0 && i <= slot->varCount; ++i) status = BindVariable(task, slot, i);
    if (status == 0) status = HostBindFinish(slot->binding);
    if (status != 0) {
        // The next transfer builds it again.
        if (slot->binding) HostBindFree(slot->binding);
        slot->binding = nullptr;
    }
    return status;
}

int32_t CopyBound(Slot* slot) {
    auto* binding = static_cast<SetBinding*>(slot->binding);
    // The short way, open only while the source has a record. The record pointer is refreshed
    // before the copier runs, so that it reads the present record and not that of an earlier
    // transfer. In the other cases the host does the transfer.
    if ((binding->flags & kBindingDirect) && binding->source && binding->source->record) {
        binding->record = binding->source->record;
        binding->cleared = 0;
        (*binding->copier)(binding->copier);
        return 0;
    }
    return HostBindTransfer(binding);
}

int32_t TransferToStep(void* task, Slot* slot) {
    // Built on the first transfer and kept in the slot, so later observations skip the lookups by
    // name. The storage addresses bound then are used again each time.
    if (!slot->binding) {
        const int32_t status = BuildBinding(task, slot);
        if (status != 0 || !slot->binding) return status;
    }
    return CopyBound(slot);
}

// Assigns variable `varnum` to the caller's named variable of its name.
int32_t AssignVariable(void* task, Slot* slot, int32_t varnum) {
    VarDescriptor* var = nullptr;
    int32_t status = VarInfoOrInserts(task, *slot, varnum, &var);
    if (status != 0) return StatusClass(status) == kStatusVariableSkipped ? 0 : status;

    char local[kStackValue];
    char* value = local;
    char* block = nullptr;
    int32_t valueLength = 0;
    // HostNameAssign takes text, so a number is first formatted into a blanked 12-character field,
    // and the length found by AlignInFieldLength is what gets assigned.
    if (var->type == kVarNumeric) {
        double number = 0;
        status = HostDsGetNum(slot->dsHandle, varnum, &number);
        std::memset(local, ' ', kNumberWidth);
        FormatRequest request{};
        request.width = kNumberWidth;
        request.format = kFormatBest;
        request.value = &number;
        request.valueLength = 8;
        request.output = local;
        request.outputLength = kNumberWidth;
        HostFormatNum(&request);
        valueLength = AlignInFieldLength(local, kNumberWidth, 'L');
        // The read is checked only here; number starts at 0, so the formatting above has a defined
        // value even after a failed read. No block is held on this path, so it can leave without
        // the PoolFree below.
        if (status != 0) return status;
    } else {
        valueLength = var->length > 0 ? var->length : 0;
        // A value of 1024 bytes still fits the local buffer; 1025 takes a block.
        if (valueLength > kStackValue) {
            block = static_cast<char*>(PoolAlloc(TaskPool(task), valueLength, kValueBlockFlags));
            if (!block) {
                SetStatus(task, kStatusNoMemory);
                return kStatusFailed;
            }
            value = block;
        }
        status = HostDsGetChar(slot->dsHandle, varnum, valueLength, value);
    }

    if (status == 0) {
        char* message = GetStatusBlock(task)->inserts;
        // Blanked so that TrimmedLength can find the end of what the host writes here. The buffer
        // belongs to the status block and so outlives this function, as an insert passed by
        // address may need.
        std::memset(message, ' ', kInsertCapacity);
        // Without a scope there is nothing to assign to.
        void* scope = HostNameScope(task);
        if (!scope) {
            status = kStatusFailed;
        } else if (HostNameAssign(scope, var->name, var->nameLength, value, valueLength, message) < 0) {
            HostMsgInserts(1, static_cast<const void*>(message),
                           static_cast<int>(TrimmedLength(message, kInsertCapacity)));
            status = kStatusOwnMessage;
        }
    }
    // Success and failure both come through here once a block may be held. The size is the one
    // allocated, as the flags are 0 and not kPoolFreeNoSize.
    if (block) PoolFree(TaskPool(task), block, valueLength, 0);
    return status;
}

// No state survives: every transfer reads every descriptor again.
int32_t TransferByName(void* task, Slot* slot) {
    for (int32_t i = 1; i <= slot->varCount; ++i) {
        const int32_t status = AssignVariable(task, slot, i);
        // Variables assigned before the failing one keep their new values.
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace

// Chooses the way by the kind of caller: a data step has typed storage that can be bound once and
// refilled, while a named variable is assigned as text on each transfer. Other callers get a
// message and no transfer.
int32_t TransferToVariables(Slot* slot, CallFrame* frame) {
    void* task = TaskOf(frame);
    switch (CallerKind(frame)) {
        case kCallerDataStep: return TransferToStep(task, slot);
        case kCallerNamed: return TransferByName(task, slot);
        default: return OwnMessageStatus(task, "%1zUnsupported runtime environment.");
    }
}

}  // namespace vak
