-- One serial space per product and number shape; the next number never handed out.
CREATE TABLE serial_space (
    id            bigserial PRIMARY KEY,
    model_number  text     NOT NULL,
    serial_prefix text     NOT NULL,
    radix         smallint NOT NULL CHECK (radix IN (10, 16)),
    serial_length integer  NOT NULL,
    next_serial   text     NOT NULL,
    created_at    timestamptz NOT NULL DEFAULT now(),
    UNIQUE (model_number, serial_prefix, radix, serial_length)
);

-- Numbers that a failed download gave back; handed out first, oldest first, by any station.
CREATE TABLE serial_reuse (
    id        bigserial PRIMARY KEY,
    space_id  bigint NOT NULL REFERENCES serial_space (id),
    serial    text   NOT NULL,
    returned_by_run text NOT NULL,
    returned_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX serial_reuse_space ON serial_reuse (space_id, id);

-- One START of one station. The run key is made by the station and is the key by which its
-- records are delivered exactly once: a run is closed in the transaction that stores them.
CREATE TABLE station_run (
    run_key    text PRIMARY KEY,
    station    text   NOT NULL,
    space_id   bigint REFERENCES serial_space (id),
    started_at timestamptz NOT NULL DEFAULT now(),
    closed_at  timestamptz
);

-- The numbers each run handed out, slot by slot.
CREATE TABLE handed_out (
    run_key text    NOT NULL REFERENCES station_run (run_key),
    slot    integer NOT NULL,
    serial  text    NOT NULL,
    PRIMARY KEY (run_key, slot)
);
CREATE INDEX handed_out_serial ON handed_out (serial);

-- One line per drive per run, as the station's production log has it.
CREATE TABLE production_record (
    id               bigserial PRIMARY KEY,
    run_key          text    NOT NULL REFERENCES station_run (run_key),
    slot             integer NOT NULL,
    station          text    NOT NULL,
    port             integer NOT NULL,
    serial_number    text    NOT NULL,
    module_status    text    NOT NULL,
    sata_status      text    NOT NULL,
    flash_status     text    NOT NULL,
    preformat_status text    NOT NULL,
    download_status  text    NOT NULL,
    rw_status        text    NOT NULL,
    format_status    text    NOT NULL,
    result           text    NOT NULL,
    result_code      integer NOT NULL,
    tested_at        timestamp NOT NULL,
    recorded_at      timestamptz NOT NULL DEFAULT now(),
    UNIQUE (run_key, slot)
);
CREATE INDEX production_record_station_day ON production_record (station, tested_at);

-- Yield per station, per day (the station's local date) and per result code.
CREATE VIEW line_yield AS
    SELECT station,
           tested_at::date AS day,
           result_code,
           count(*)::integer AS drives
      FROM production_record
     GROUP BY station, tested_at::date, result_code;
