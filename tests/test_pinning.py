"""The surface lock registry: SDL's lock count always matches the lockers."""

import ctypes
import gc

import pytest
from hypothesis import settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule

from capi import slot
from plexa import pinning
from plexa.surface import Surface

P = ctypes.py_object
lock_parents = slot(pinning, 0, ctypes.c_int, P)
unlock_parents = slot(pinning, 1, ctypes.c_int, P)
lock = slot(pinning, 2, ctypes.c_int, P)
unlock = slot(pinning, 3, ctypes.c_int, P)
lock_for = slot(pinning, 4, ctypes.c_int, P, P)
unlock_for = slot(pinning, 5, ctypes.c_int, P, P)

# Offsets of the shared surface layout after the object header.
SDL_SURFACE, LOCKERS = 16, 32


class Locker:
    pass


def lockers_field(surface):
    return ctypes.c_void_p.from_address(id(surface) + LOCKERS)


def lockers_list(surface):
    return ctypes.cast(lockers_field(surface).value, P).value


def state(*surfaces):
    return [(s.get_lock_count(), s.get_locks()) for s in surfaces]


@pytest.fixture
def chain():
    """A surface, its subsurface and a subsurface of that."""
    top = Surface((8, 8))
    mid = top.subsurface((1, 1, 6, 6))
    inner = mid.subsurface((1, 1, 4, 4))
    return top, mid, inner


def test_table_has_six_slots_in_order():
    s = Surface((2, 2))
    assert lock(s) == 1 and state(s) == [(1, (s,))]
    assert unlock(s) == 1 and state(s) == [(0, ())]


def test_never_locked_surface():
    s = Surface((2, 2))
    assert unlock_for(s, Locker()) == 1
    assert lockers_field(s).value is None
    assert lock_parents(s) == 0 and unlock_parents(s) == 0
    assert state(s) == [(0, ())]


def test_duplicates_release_last_added_first():
    s, a, b = Surface((2, 2)), Locker(), Locker()
    for locker in (a, b, a):
        assert lock_for(s, locker) == 1
    assert state(s) == [(3, (a, b, a))]
    assert unlock_for(s, a) == 1
    assert state(s) == [(2, (a, b))]
    assert unlock_for(s, Locker()) == 1  # holds nothing: changes nothing
    assert state(s) == [(2, (a, b))]


def test_dead_lockers_are_released_by_any_unlock():
    s, keep, gone = Surface((2, 2)), Locker(), Locker()
    lock_for(s, gone)
    lock_for(s, gone)
    lock_for(s, keep)
    del gone
    gc.collect()
    assert state(s) == [(3, (keep,))]  # still locked until the next unlock
    assert unlock_for(s, Locker()) == 1
    assert state(s) == [(1, (keep,))]
    assert unlock_for(s, keep) == 1
    assert state(s) == [(0, ())]


def test_subsurface_chain_locks_every_owner(chain):
    top, mid, inner = chain
    locker = Locker()
    assert lock_for(inner, locker) == 1
    assert state(top, mid, inner) == [(1, (mid,)), (1, (inner,)), (1, (locker,))]
    assert unlock_for(inner, locker) == 1
    assert state(top, mid, inner) == [(0, ()), (0, ()), (0, ())]


def test_lock_parents_locks_owner_on_behalf_of_subsurface(chain):
    top, mid, _ = chain
    assert lock_parents(mid) == 1
    assert state(top, mid) == [(1, (mid,)), (0, ())]
    assert unlock_parents(mid) == 1
    assert state(top, mid) == [(0, ()), (0, ())]


def test_dead_subsurface_lock_released_through_owner(chain):
    top, mid, inner = chain
    locker = Locker()
    lock_for(mid, locker)
    del locker
    gc.collect()
    assert state(top, mid) == [(1, (mid,)), (1, ())]
    assert unlock_for(mid, Locker()) == 1
    assert state(top, mid) == [(0, ()), (0, ())]


@pytest.mark.parametrize("locker", [5, "text", None])
def test_unweakrefable_locker_locks_nothing(locker):
    s = Surface((2, 2))
    with pytest.raises(TypeError):
        lock_for(s, locker)
    assert state(s) == [(0, ())]


def test_item_that_is_not_a_weakref(chain):
    top, mid, _ = chain
    a = Locker()
    lock_for(mid, a)
    lockers_list(mid).append(5)
    # The failed lookup's TypeError stays pending while a's item is deleted
    # (set aside and put back), and the counted unlock still happens.
    with pytest.raises(TypeError):
        unlock_for(mid, a)
    assert lockers_list(mid) == [5]
    assert state(top, mid) == [(0, ()), (0, ())]
    with pytest.raises(TypeError):
        unlock_for(mid, a)
    lockers_list(mid).clear()


def test_null_sdl_surface_fails_cleanly():
    s = Surface((2, 2))
    field = ctypes.c_void_p.from_address(id(s) + SDL_SURFACE)
    saved, field.value = field.value, None
    try:
        with pytest.raises(RuntimeError, match="error locking surface"):
            lock_for(s, Locker())
        assert lockers_field(s).value is None
        assert unlock_for(s, Locker()) == 1
    finally:
        field.value = saved
    assert state(s) == [(0, ())]


def test_surface_methods_go_through_pinning(chain):
    top, mid, _ = chain
    mid.lock()
    assert top.get_locked() and mid.get_locked()
    assert state(top, mid) == [(1, (mid,)), (1, (mid,))]
    mid.unlock()
    assert not top.get_locked() and not mid.get_locked()


class LockModel(RuleBasedStateMachine):
    """Random lock/unlock/death sequences against a list-per-surface model."""

    def __init__(self):
        super().__init__()
        top = Surface((8, 8))
        mid = top.subsurface((0, 0, 4, 4))
        inner = mid.subsurface((0, 0, 2, 2))
        self.surfaces = [top, mid, inner]
        self.owner = {1: 0, 2: 1}
        self.lockers = [Locker() for _ in range(4)]
        self.alive = [True] * 4
        self.model = [[], [], []]  # per surface: ("L", i) or ("S", j)

    def dead(self, entry):
        return entry[0] == "L" and not self.alive[entry[1]]

    def model_lock(self, i, entry):
        self.model[i].append(entry)
        if i in self.owner:
            self.model_lock(self.owner[i], ("S", i))

    def model_unlock(self, i, entry):
        items, count = self.model[i], 0
        if not self.dead(entry):
            for k in range(len(items) - 1, -1, -1):
                if items[k] == entry:
                    del items[k]
                    count = 1
                    break
        kept = [e for e in items if not self.dead(e)]
        count += len(items) - len(kept)
        self.model[i] = kept
        for _ in range(count):
            if i in self.owner:
                self.model_unlock(self.owner[i], ("S", i))

    def resolve(self, entry):
        return self.lockers[entry[1]] if entry[0] == "L" else self.surfaces[entry[1]]

    @rule(s=st.integers(0, 2), k=st.integers(0, 3))
    def lock(self, s, k):
        if self.alive[k]:
            assert lock_for(self.surfaces[s], self.lockers[k]) == 1
            self.model_lock(s, ("L", k))

    @rule(s=st.integers(0, 2), k=st.integers(0, 4))
    def unlock(self, s, k):
        locker = self.lockers[k] if k < 4 and self.alive[k] else Locker()
        entry = ("L", k) if k < 4 and self.alive[k] else ("X", 0)
        assert unlock_for(self.surfaces[s], locker) == 1
        self.model_unlock(s, entry)

    @rule(k=st.integers(0, 3))
    def kill(self, k):
        if self.alive[k]:
            self.alive[k] = False
            self.lockers[k] = None
            gc.collect()

    @invariant()
    def counts_match(self):
        for i, surface in enumerate(self.surfaces):
            assert surface.get_lock_count() == len(self.model[i])
            live = tuple(self.resolve(e) for e in self.model[i] if not self.dead(e))
            assert surface.get_locks() == live


TestLockModel = LockModel.TestCase
TestLockModel.settings = settings(max_examples=60, stateful_step_count=30, deadline=None)
