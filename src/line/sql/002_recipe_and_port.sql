-- The physical port every drive was tested on: the root hub, then the port on each hub.
ALTER TABLE production_record ADD COLUMN port_path text NOT NULL DEFAULT '';

-- What each run was built with: program and tool version, the SHA-256 of the four images
-- and of the flash part list, the flash part, and the settings that reached the drives
-- (the digest of their canonical text, the serial number left out) with the settings
-- file's name. A digest is empty when its file was missing.
CREATE TABLE run_recipe (
    run_key           text PRIMARY KEY REFERENCES station_run (run_key),
    program           text NOT NULL,
    tool_version      text NOT NULL,
    gdp_sha256        text NOT NULL,
    satatest_sha256   text NOT NULL,
    sys_s_sha256      text NOT NULL,
    sys_u_sha256      text NOT NULL,
    flash_list        text NOT NULL,
    flash_list_sha256 text NOT NULL,
    flash_part        text NOT NULL,
    settings_file     text NOT NULL,
    settings_sha256   text NOT NULL
);

-- Every drive's record with the recipe it was built with: for any serial number, what made it.
CREATE VIEW drive_recipe AS
    SELECT p.serial_number, p.station, p.port, p.port_path, p.tested_at, p.result, p.result_code,
           r.program, r.tool_version, r.gdp_sha256, r.satatest_sha256, r.sys_s_sha256, r.sys_u_sha256,
           r.flash_list, r.flash_list_sha256, r.flash_part, r.settings_file, r.settings_sha256, p.run_key
      FROM production_record p
      LEFT JOIN run_recipe r USING (run_key);

-- Drives tested and passed per station, port path and day (the station's local date):
-- failures that cluster on one port point at a cable or hub, not at the product.
CREATE VIEW line_port_yield AS
    SELECT station,
           port_path,
           tested_at::date AS day,
           count(*)::integer AS tested,
           (count(*) FILTER (WHERE result_code = 0))::integer AS passed
      FROM production_record
     GROUP BY station, port_path, tested_at::date;
