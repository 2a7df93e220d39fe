// A small Modbus TCP to RTU gateway for the tests, built on libmodbus (Debian ships none): it
// listens on 127.0.0.1:PORT, forwards each read (03) or write (06) to the unit's station on the
// serial DEVICE, and answers with the module's reply, the module's exception, or exception 0B
// (gateway target failed to respond) when the module is silent. One client at a time.
// Usage: modbus_gateway PORT DEVICE BAUD. Prints "ready" once it listens.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <modbus.h>
#include <unistd.h>

static void answer(modbus_t *tcp, modbus_t *rtu, const uint8_t *query, int length)
{
    const int header = modbus_get_header_length(tcp);
    const int unit = query[header - 1];
    const int function = query[header];
    const int address = (query[header + 1] << 8) | query[header + 2];
    const int value = (query[header + 3] << 8) | query[header + 4];
    if (function != MODBUS_FC_READ_HOLDING_REGISTERS &&
        function != MODBUS_FC_WRITE_SINGLE_REGISTER) {
        modbus_reply_exception(tcp, query, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        return;
    }
    const int count = function == MODBUS_FC_READ_HOLDING_REGISTERS ? value : 1;
    if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) {
        modbus_reply_exception(tcp, query, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        return;
    }
    modbus_mapping_t *map = modbus_mapping_new_start_address(0, 0, 0, 0, address, count, 0, 0);
    modbus_set_slave(rtu, unit);
    modbus_flush(rtu);
    const int r = function == MODBUS_FC_READ_HOLDING_REGISTERS
                      ? modbus_read_registers(rtu, address, count, map->tab_registers)
                      : modbus_write_register(rtu, address, value);
    if (r >= 0)
        modbus_reply(tcp, query, length, map);
    else if (errno > MODBUS_ENOBASE && errno <= MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET)
        modbus_reply_exception(tcp, query, (unsigned)(errno - MODBUS_ENOBASE));
    else
        modbus_reply_exception(tcp, query, MODBUS_EXCEPTION_GATEWAY_TARGET);
    modbus_mapping_free(map);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: modbus_gateway PORT DEVICE BAUD\n");
        return 2;
    }
    modbus_t *tcp = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
    modbus_t *rtu = modbus_new_rtu(argv[2], atoi(argv[3]), 'N', 8, 1);
    if (!tcp || !rtu || modbus_connect(rtu) != 0) {
        fprintf(stderr, "modbus_gateway: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(rtu, 0, 300000);
    int server = modbus_tcp_listen(tcp, 1);
    if (server < 0) {
        fprintf(stderr, "modbus_gateway: listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        if (modbus_tcp_accept(tcp, &server) < 0)
            continue;
        for (;;) {
            const int n = modbus_receive(tcp, query);
            if (n < 0)
                break; // the client went
            if (n > 0)
                answer(tcp, rtu, query, n);
        }
        close(modbus_get_socket(tcp));
    }
}
