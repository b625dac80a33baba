"""The control on asyncio's loop.

    import asyncio, tolvane.aio

    async def main():
        m = tolvane.aio.Modbus(ports={1: "/dev/ttyUSB0"})
        m.DataBit = tolvane.EnumDataBit.DataBit_8
        m.OpenPort()
        event = await m.call("FC03_ReadHoldingRegister_4X", 1, 0, 10, check=True)
        print(event.RegisterData)

    asyncio.run(main())

tolvane.aio.Modbus is tolvane.Modbus on the running asyncio loop (or the one given as loop=):
the port's descriptor is watched with add_reader and add_writer, the control's timers are
call_at on the loop's clock, and work posted from other threads comes in through
call_soon_threadsafe. Many controls share one loop side by side.

`await m.call(NAME, *args, check=False, **kwargs)` sends the request and returns its event: a
timeout is an event with CommStatus 2010 (so is a slave's exception reply, shorter than the
reply the control waits for), and ClosePort while a query is outstanding ends it with no event
(None); Busy (or Refused) when the control refused and sent nothing; LineError when the line's
event ended the query; with check=True, ModbusError for anything but a good reply. Callbacks
given to m.on run on the loop; an exception one raises goes to the loop's exception handler.
"""

import asyncio

import tolvane
from tolvane import _tolvane

__all__ = ["Modbus"]


class Modbus(tolvane.Modbus):
    """tolvane.Modbus on an asyncio loop: the running one, or loop=. See tolvane.Modbus."""

    __slots__ = ()

    def __init__(self, ports=None, form=None, design=False, *, loop=None, trace=None):
        if loop is None:
            loop = asyncio.get_running_loop()
        if not isinstance(loop, asyncio.AbstractEventLoop):
            raise TypeError("loop: an asyncio event loop expected")
        self._start(loop, _tolvane.AsyncioLoop(loop), ports, form, design, trace)

    async def call(self, method, *args, check=False, reply_length=None, reply_silence_ms=None,
                   **kwargs):
        """Sends the request method with its arguments (by position or by their declared
        names) and returns its event, or None for a query that ended without one. Raises Busy
        or Refused when the control refused; LineError when the line's event ended the query;
        with check=True, ModbusError for anything but a good reply. reply_length and
        reply_silence_ms tell where DirectSendData's raw reply ends, as for tolvane.Modbus."""
        found = self._request(method)
        if kwargs:
            args = found[2].bind(self, *args, **kwargs).args[1:]
        future = self._loop.create_future()

        def done(outcome):
            if not future.done():
                future.set_result(outcome)

        transaction = self._core.request(found[1], args, done, reply_length, reply_silence_ms)
        if not transaction:
            raise self._refusal(found[0])
        try:
            outcome = await future
        except BaseException:
            # A call that is cancelled leaves the query to the control.
            self._core.forget(transaction)
            raise
        return self._outcome(transaction, outcome, check)
